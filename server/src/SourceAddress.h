#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

// Where a request comes from, as the throttles and the log count it.
namespace SourceAddress {

using Subnet = QPair<QHostAddress, int>;

// The client behind the connection. For a peer inside a trusted proxy range,
// the nearest address in X-Forwarded-For that is not itself a trusted proxy
// (else X-Real-IP); for anyone else, the peer: their headers are ignored. An
// unreadable header leaves the peer.
QHostAddress effectiveSource(const QHostAddress &peer, const std::function<QByteArray(const QByteArray &)> &header,
                             const QList<Subnet> &trustedProxies);

// The keys a source is counted under, the narrowest first: an IPv4 address,
// or an IPv6 address's /64 and its /48, so one allocation counts as one.
QStringList throttleKeys(const QHostAddress &source);

// "ADDR/BITS" or a bare address; an empty address when the text is neither.
Subnet parseRange(const QString &text);

} // namespace SourceAddress
