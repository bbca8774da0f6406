/*
 * Works out which address a request counts under and turns it into throttle keys. Addresses pass
 * through plain() first, so one IPv4 host gives one result whether or not it arrived mapped.
 * Forwarding headers are read only after the direct peer matches a trusted range. The functions
 * share no state.
 */
#include "SourceAddress.h"

#include <optional>

namespace SourceAddress {

namespace {

// IPv4 addresses that arrive mapped into IPv6 compare as IPv4.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool isTrusted(const QHostAddress &address, const QList<Subnet> &trustedProxies)
{
    for (const Subnet &range : trustedProxies) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}

// One address of a forwarding header: "1.2.3.4", "1.2.3.4:80", "2001:db8::1" or "[2001:db8::1]:80".
std::optional<QHostAddress> addressIn(QByteArray text)
{
    text = text.trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // For "[2001:db8::1]:80" the bracket closes at index 12, so the 11 characters between are
        // kept and the port is dropped.
        text = text.mid(1, close - 1);
    } else if (text.count(':') == 1) {
        text = text.left(text.indexOf(':'));
    }
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)) || !address.scopeId().isEmpty())
        return std::nullopt;
    return plain(address);
}

QString prefixKey(Q_IPV6ADDR bytes, int bits)
{
    // Clears whole bytes, so bits must be a multiple of 8: 48 keeps bytes 0 to 5.
    for (int i = bits / 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QLatin1Char('/') + QString::number(bits);
}

} // namespace

QHostAddress effectiveSource(const QHostAddress &peer, const std::function<QByteArray(const QByteArray &)> &header,
                             const QList<Subnet> &trustedProxies)
{
    const QHostAddress direct = plain(peer);
    if (trustedProxies.isEmpty() || !isTrusted(direct, trustedProxies))
        return direct;
    const QByteArray forwarded = header("x-forwarded-for");
    if (!forwarded.trimmed().isEmpty()) {
        // Read from the right: each proxy appends the address it saw, and
        // whatever a client wrote itself stands further left.
        const QList<QByteArray> hops = forwarded.split(',');
        for (qsizetype i = hops.size() - 1; i >= 0; --i) {
            const std::optional<QHostAddress> hop = addressIn(hops[i]);
            if (!hop)
                return direct;
            if (!isTrusted(*hop, trustedProxies) || i == 0)
                return *hop;
        }
    }
    // Reached only when X-Forwarded-For is missing or blank, since the loop above returns by its
    // last hop.
    if (const std::optional<QHostAddress> real = addressIn(header("x-real-ip")))
        return *real;
    return direct;
}

QStringList throttleKeys(const QHostAddress &source)
{
    const QHostAddress address = plain(source);
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return {address.toString()};
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    return {prefixKey(bytes, 64), prefixKey(bytes, 48)};
}

Subnet parseRange(const QString &text)
{
    if (text.contains(QLatin1Char('/'))) {
        const Subnet range = QHostAddress::parseSubnet(text);
        // parseSubnet reports failure as a length of -1, turned here into the null address callers
        // test for.
        return range.second < 0 ? Subnet() : range;
    }
    QHostAddress address;
    if (!address.setAddress(text))
        return {};
    const QHostAddress single = plain(address);
    // A bare address becomes a range holding just itself.
    return {single, single.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
}

} // namespace SourceAddress
