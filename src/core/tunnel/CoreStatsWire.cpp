/*
 * Encodes the question that CoreStatsClient sends to the core and decodes the answer it collects.
 * The decoder checks the length prefix first, then walks the outer message and hands each field 1
 * to parseStat. A failure at either level discards the whole answer, so the caller gets a complete
 * list or nullopt, never part of one.
 */
#include "tunnel/CoreStatsWire.h"

#include "base/ProtobufWire.h"

#include <QtEndian>

namespace CoreStatsWire {

namespace {

using ProtobufWire::LengthDelimited;
using ProtobufWire::Varint;

constexpr int kPrefixSize = 5;

// Borrows the bytes without copying, so they must outlive any reader made on the view.
std::string_view view(QByteArrayView bytes)
{
    return {bytes.data(), std::size_t(bytes.size())};
}

std::optional<Counter> parseStat(std::string_view message)
{
    ProtobufWire::Reader reader(message);
    // Protobuf may leave out a field that holds its default, so a missing value field reads as 0.
    Counter counter;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        if (!key)
            return std::nullopt;
        const auto [field, type] = *key;
        if (field == 1 && type == LengthDelimited) {
            const auto name = reader.bytes();
            if (!name)
                return std::nullopt;
            counter.name = QByteArray(name->data(), qsizetype(name->size()));
        } else if (field == 2 && type == Varint) {
            const auto value = reader.varint();
            if (!value)
                return std::nullopt;
            // A negative int64 travels as its 64-bit two's complement; the cast restores the sign.
            counter.value = qint64(*value);
        } else if (field == 1 || field == 2 || !reader.skip(type)) {
            return std::nullopt;
        }
    }
    return counter;
}

} // namespace

QByteArray queryStatsRequest(const QByteArray &pattern)
{
    std::string message;
    if (!pattern.isEmpty())
        ProtobufWire::putBytesField(message, 1, view(pattern));
    // reset (field 2) stays false, its default, which protobuf leaves out.
    QByteArray body(kPrefixSize, '\0');
    // Byte 0 stays zero, for uncompressed. The 10-byte pattern "inbound>>>" makes a 12-byte
    // message, so the prefix is 00 00 00 00 0C.
    qToBigEndian(quint32(message.size()), body.data() + 1);
    return body.append(message.data(), qsizetype(message.size()));
}

std::optional<QList<Counter>> parseQueryStatsResponse(QByteArrayView body)
{
    if (body.size() < kPrefixSize || body[0] != '\0')
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(body.data() + 1);
    // The size check above keeps this subtraction from going negative. A 17-byte body must
    // announce exactly 12.
    if (quint64(length) != quint64(body.size() - kPrefixSize))
        return std::nullopt;

    ProtobufWire::Reader reader(view(body.sliced(kPrefixSize)));
    QList<Counter> counters;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        if (!key)
            return std::nullopt;
        const auto [field, type] = *key;
        if (field == 1 && type == LengthDelimited) {
            const auto message = reader.bytes();
            if (!message)
                return std::nullopt;
            const auto counter = parseStat(*message);
            if (!counter)
                return std::nullopt;
            counters.append(*counter);
        } else if (field == 1 || !reader.skip(type)) {
            return std::nullopt;
        }
    }
    // An empty message is valid and gives an empty list, which is not the same as nullopt.
    return counters;
}

} // namespace CoreStatsWire
