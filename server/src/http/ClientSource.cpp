/*
 * Decides which address a request counts as coming from, and under which keys that address is
 * counted. effective() believes forwarding headers only when isTrusted() accepts the peer, then
 * walks the forwarded chain from its nearest end. Addresses and trusted ranges are brought to one
 * form through normalized(), because an IPv4 address does not match an IPv6 range.
 */
#include "http/ClientSource.h"

#include <algorithm>

namespace {

// One forwarded hop: an address, bracketed IPv6 with or without a port, or IPv4 with a port.
std::optional<QHostAddress> parseHop(QByteArray text)
{
    text = text.trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        // After the bracket only the end or a colon may follow: "[2001:db8::1]:443" gives
        // 2001:db8::1, and the text after the colon is dropped.
        if (close < 0 || (close + 1 < text.size() && text[close + 1] != ':'))
            return std::nullopt;
        text = text.mid(1, close - 1);
    } else if (text.count(':') == 1) {
        // Exactly one colon means IPv4 with a port; bare IPv6 has at least two ("::1") and is left
        // whole.
        text.truncate(text.indexOf(':'));
    }
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    return ClientSource::normalized(address);
}

QString prefixOf(Q_IPV6ADDR bytes, int bits)
{
    // Clears whole bytes, so bits must be a multiple of 8: 48 keeps bytes 0 to 5 and clears 6 to
    // 15.
    for (int i = bits / 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QLatin1Char('/') + QString::number(bits);
}

} // namespace

ClientSource::ClientSource(QList<Network> trustedProxies) : m_trusted(std::move(trustedProxies))
{
    for (Network &network : m_trusted) {
        bool mapped = false;
        network.first.toIPv4Address(&mapped);
        if (mapped && network.first.protocol() == QAbstractSocket::IPv6Protocol)
            network = {normalized(network.first), std::max(0, network.second - 96)};
    }
}

std::optional<ClientSource::Network> ClientSource::parseNetwork(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.contains(QLatin1Char('/'))) {
        QHostAddress single;
        if (!single.setAddress(trimmed))
            return std::nullopt;
        single = normalized(single);
        return Network{single, single.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    const Network network = QHostAddress::parseSubnet(trimmed);
    if (network.first.isNull() || network.second < 0)
        return std::nullopt;
    return network;
}

QHostAddress ClientSource::normalized(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    QHostAddress plain(address);
    plain.setScopeId({});
    return plain;
}

ClientSource::Keys ClientSource::keysOf(const QHostAddress &source)
{
    // A mapped source thus shares its key with the same address seen as plain IPv4.
    const QHostAddress address = normalized(source);
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return {address.toString(), {}};
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    return {prefixOf(bytes, 64), prefixOf(bytes, 48)};
}

bool ClientSource::isTrusted(const QHostAddress &peer) const
{
    if (m_trusted.isEmpty())
        return false;
    const QHostAddress address = normalized(peer);
    for (const Network &network : m_trusted) {
        if (address.isInSubnet(network))
            return true;
    }
    return false;
}

QHostAddress ClientSource::effective(const QHostAddress &peer, const HeaderList &headers) const
{
    const QHostAddress direct = normalized(peer);
    if (!isTrusted(direct))
        return direct;

    QList<QByteArray> chain; // every X-Forwarded-For header in order, as one list
    QList<QByteArray> realIp;
    for (const auto &[name, value] : headers) {
        if (name.compare("x-forwarded-for", Qt::CaseInsensitive) == 0)
            chain += value.split(',');
        else if (name.compare("x-real-ip", Qt::CaseInsensitive) == 0)
            realIp.append(value);
    }
    // An X-Forwarded-For header that is present but empty still adds one entry, so X-Real-IP is
    // not consulted then.
    if (chain.isEmpty()) {
        // One address set by the proxy; several are not the proxy's doing.
        const std::optional<QHostAddress> real = realIp.size() == 1 ? parseHop(realIp.first()) : std::nullopt;
        return real.value_or(direct);
    }
    // Each proxy appends the address it saw; entries left of the first
    // untrusted one were written by the client and prove nothing.
    QHostAddress source = direct;
    for (auto hop = chain.crbegin(); hop != chain.crend(); ++hop) {
        const std::optional<QHostAddress> address = parseHop(*hop);
        // An unreadable hop ends the walk, and the last address read stands, or the peer if there
        // was none.
        if (!address)
            break;
        source = *address;
        if (!isTrusted(source))
            break;
    }
    return source;
}
