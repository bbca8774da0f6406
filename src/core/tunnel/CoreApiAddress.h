#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Where the proxy core of a configuration answers its API, read from the
// configuration itself: the "api" section names a tag; the inbound with that
// tag (or, failing one, the inbound that a routing rule hands to that tag)
// is where the API listens.
struct CoreApiAddress {
    QString inboundTag; // the API's inbound, whose traffic the core counts like any other's
    QHostAddress host; // a loopback address
    quint16 port = 0;
};

// nullopt when the configuration offers no stats service, or offers it
// anywhere but on this machine's loopback: the client talks to its own core
// only. An inbound listening on every address is reached on 127.0.0.1.
std::optional<CoreApiAddress> coreApiAddress(const QString &config);
