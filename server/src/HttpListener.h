#pragma once

#include "HttpConnection.h"

#include <QTcpServer>

#include <functional>

// The server's socket layer: accepts connections, reads requests within the
// limits, and hands each complete request to the handler, one at a time per
// connection, so replies leave in the order the requests came.
class HttpListener : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest &, const HttpReplier &)>;

    HttpListener(HttpLimits limits, Handler handler, QObject *parent = nullptr);
    ~HttpListener() override;

    const HttpLimits &limits() const { return m_limits; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpConnection;
    void forget(HttpConnection *connection);
    bool closeOldestIdle();

    HttpLimits m_limits;
    Handler m_handler;
    QList<HttpConnection *> m_connections; // oldest first
};
