#pragma once

#include "http/HttpMessage.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Who a request comes from. Behind a reverse proxy the peer is the proxy: only
// for peers in the trusted ranges are the addresses they forward believed, so
// nobody else can pick a source by sending X-Forwarded-For.
class ClientSource
{
public:
    using Network = QPair<QHostAddress, int>; // address and prefix length, as QHostAddress::parseSubnet gives them

    // The buckets a source is counted in. An IPv6 allocation holds 65,536 /64
    // networks or more, so it is counted per /48 as well.
    struct Keys {
        QString host;    // the IPv4 address, or the IPv6 /64 network ("2001:db8:1:2::/64")
        QString network; // the IPv6 /48 network ("2001:db8:1::/48"); empty for IPv4
        bool operator==(const Keys &) const = default;
    };

    ClientSource() = default;
    explicit ClientSource(QList<Network> trustedProxies);

    // "203.0.113.0/24", "2001:db8::/32" or a single address; nothing when it is none of these.
    static std::optional<Network> parseNetwork(const QString &text);
    // An IPv4 address written as IPv6 (::ffff:a.b.c.d, as dual-stack sockets report it) as IPv4, without a scope.
    static QHostAddress normalized(const QHostAddress &address);
    static Keys keysOf(const QHostAddress &source);

    bool isTrusted(const QHostAddress &peer) const;
    // The client's address: the peer itself, unless the peer is a trusted proxy.
    // Then it is the rightmost X-Forwarded-For entry that is not a trusted proxy
    // (the leftmost when all are), or X-Real-IP when no X-Forwarded-For came.
    QHostAddress effective(const QHostAddress &peer, const HeaderList &headers) const;

private:
    QList<Network> m_trusted;
};
