#include "HttpListener.h"

#include <QTcpSocket>

HttpListener::HttpListener(HttpLimits limits, Handler handler, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_handler(std::move(handler))
{
}

HttpListener::~HttpListener()
{
    // The connections are children; they must not call back while being destroyed.
    for (HttpConnection *connection : std::as_const(m_connections))
        connection->disconnect();
    m_connections.clear();
}

void HttpListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_connections.size() >= m_limits.maxConnections && !closeOldestIdle()) {
        // Every connection has a request in progress: the newcomer waits for none of them.
        socket->abort();
        delete socket;
        return;
    }
    m_connections.append(new HttpConnection(socket, this));
}

// Closes the connection idle for longest or, when none is idle, the one that has
// been sending an unfinished head for longest (a slow client holding a place).
bool HttpListener::closeOldestIdle()
{
    HttpConnection *oldest = nullptr;
    for (const bool idle : {true, false}) {
        for (HttpConnection *connection : std::as_const(m_connections)) {
            const bool candidate = idle ? connection->isIdle() : connection->isSendingHead();
            if (candidate && (!oldest || connection->idleSinceMs() > oldest->idleSinceMs()))
                oldest = connection;
        }
        if (oldest)
            break;
    }
    if (!oldest)
        return false;
    forget(oldest);
    oldest->close();
    return true;
}

void HttpListener::forget(HttpConnection *connection)
{
    m_connections.removeOne(connection);
}
