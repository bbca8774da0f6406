#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A small HTTP/1.1 server on loopback for tests. It records every request as
// it arrived on the wire and answers with what the test scripts: a status and
// a body, no answer at all, or an answer held back until the test lets it go
// (so replies can arrive in another order than their requests).
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;                             // raw request target, as sent
        QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool neverAnswer = false; // keep the connection open and silent
        int delayMs = 0;          // answer this much later
        bool held = false;        // answer when the test releases it
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);

    // Listens on the address (127.0.0.1 by default) and a free port, or the given one.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl(const QString &suffix = QStringLiteral("/ssr")) const;

    // Every request gets this reply unless a handler is set.
    void setReply(Reply reply) { m_reply = std::move(reply); }
    void setHandler(std::function<Reply(const Request &)> handler) { m_handler = std::move(handler); }

    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The targets of the replies held back, oldest first.
    QList<QByteArray> heldTargets() const;
    // Sends the held reply at this position (oldest first); false when
    // there is none.
    bool releaseHeld(qsizetype index = 0);
    // Sends every held reply, oldest first.
    void releaseAllHeld();

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray target;
        QByteArray response;
    };

    void onNewConnection();

    QTcpServer m_server;
    Reply m_reply;
    std::function<Reply(const Request &)> m_handler;
    QList<Request> m_requests;
    QList<Held> m_held;
};
