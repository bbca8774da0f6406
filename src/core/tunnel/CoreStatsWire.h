#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// The two messages of the proxy core's stats service, as they travel in a
// gRPC body: QueryStatsRequest {string pattern = 1; bool reset = 2;} and
// QueryStatsResponse {repeated Stat stat = 1;} with Stat {string name = 1;
// int64 value = 2;}, each behind gRPC's five-byte message prefix (a
// compression flag and a big-endian length). Written on base/ProtobufWire:
// two small messages do not need a protobuf library in the client.
namespace CoreStatsWire {

struct Counter {
    QByteArray name; // e.g. "inbound>>>socks-in>>>traffic>>>downlink"
    qint64 value = 0;
    bool operator==(const Counter &) const = default;
};

// The request body: the counters whose names contain the pattern, read
// without resetting them.
QByteArray queryStatsRequest(const QByteArray &pattern);

// The counters of a response body holding exactly one uncompressed message.
// Anything else (truncated, compressed, trailing bytes, a field of the
// wrong kind, lengths running past the end) is nullopt; unknown fields are
// skipped, as protobuf readers do.
std::optional<QList<Counter>> parseQueryStatsResponse(QByteArrayView body);

} // namespace CoreStatsWire
