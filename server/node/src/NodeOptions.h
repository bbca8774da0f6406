#pragma once

#include "foundation/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// One inbound of the core that the agent keeps the users of.
struct InboundBinding {
    QString tag;
    QString protocol; // vmess, vless or trojan
};

// What the agent runs with, from its command line.
struct NodeOptions {
    QUrl backend;            // the backend's base, e.g. https://api.example.com (…/ssr/node/… below it)
    QString nodeId;
    QString nodeKey;         // read from the key file, never printed
    QString coreApi;         // host:port of the core's gRPC API, on loopback
    QList<InboundBinding> inbounds;
    QString stateDir;
    int intervalSeconds = 60;
    QString help; // set, and nothing else, when --help was asked for
};

// Reads the options, and the key from its file. Fails with a text for the
// operator: a backend not reached over TLS outside loopback, a key file others
// can read, an API off loopback, an inbound without a protocol.
Result<NodeOptions> parseNodeOptions(const QStringList &arguments);

// Whether the host is a loopback address written as an address.
bool isLoopbackHost(const QString &host);

// The key in the file, refused when the file is readable or writable by
// anyone but its owner.
Result<QString> readNodeKey(const QString &path);
