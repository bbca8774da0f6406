#pragma once

#include "ClientSource.h"
#include "HttpMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class HttpConnection;
class HttpListener;
class QTcpSocket;

// Sends the reply to one request. It may be called later than the handler
// returned (after work elsewhere); a connection closed meanwhile drops it.
class HttpReplier
{
public:
    HttpReplier() = default;
    explicit HttpReplier(HttpConnection *connection) : m_connection(connection) {}
    void send(const HttpResponse &response) const;

private:
    QPointer<HttpConnection> m_connection;
};

class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, HttpListener *listener, ClientSource::Keys keys);
    ~HttpConnection() override;

    // No request in progress and no reply still leaving.
    bool isIdle() const;
    // Anything but a request in the application's hands may be closed for a newcomer:
    // a connection waiting for a head or a body, for its reply to be taken, or draining.
    bool isEvictable() const { return m_state != State::Handling; }
    // Since data last moved either way.
    qint64 idleSinceMs() const { return m_lastActivity.elapsed(); }
    const ClientSource::Keys &sourceKeys() const { return m_keys; }
    void send(const HttpResponse &response);
    void close();

private:
    enum class State { Idle, Headers, Body, Handling, Closing };

    void onReadyRead();
    void onBytesWritten();
    void process();
    bool takeHead(qsizetype end);
    void refuse(int status);
    void armTimer(int ms);

    QTcpSocket *m_socket;
    HttpListener *m_listener;
    ClientSource::Keys m_keys;
    State m_state = State::Idle;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of the buffer already searched for the end of the head
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_closeAfterReply = false;
    bool m_headRequest = false;
    bool m_waitingForOutput = false; // requests wait until the client takes its replies
    QTimer m_timer;
    QElapsedTimer m_lastActivity;
};
