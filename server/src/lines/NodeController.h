#pragma once

#include "http/Envelope.h"
#include "http/HttpMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class Clock;
class LineStore;
class NodeStore;
class ThrottleStore;

// The API of the line servers' agents under /ssr/node: the users allowed on
// the lines, and the traffic and online counts the agents report. A node
// proves itself with its key ("Authorization: Bearer NODEID.SECRET"), stored
// only as a hash. Replies are the usual envelope, sent with the envelope's
// code as the HTTP status as well (401 for a wrong key, 429 while its source
// is throttled), so an agent can go by either.
class NodeController
{
public:
    NodeController(NodeStore &nodes, LineStore &lines, ThrottleStore &throttles, QByteArray secret,
                   const Clock &clock);

    HttpResponse users(const HttpRequest &request, const QStringList &sources);
    HttpResponse report(const HttpRequest &request, const QStringList &sources);

    // A new node key: the node's id, a dot, and 32 random bytes in hex.
    static QString newKey(const QString &nodeId);
    // The hash under which a key is stored.
    static QString keyHash(const QString &key);
    // Node ids: 1 to 64 letters, digits, "-" and "_".
    static bool isValidNodeId(const QString &id);

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;
    // The node the request's key belongs to, or the reply that refuses it.
    Refusable<QString> authenticate(const HttpRequest &request, const QStringList &sources);

    NodeStore &m_nodes;
    LineStore &m_lines;
    ThrottleStore &m_throttles;
    QByteArray m_secret;
    const Clock &m_clock;
};
