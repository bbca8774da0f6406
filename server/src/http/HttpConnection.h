#pragma once

#include "http/ClientSource.h"
#include "http/HttpMessage.h"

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

    // How a connection stands when room is needed, the first to be closed first.
    enum class Standing {
        Stalled, // a request unfinished past the grace time, a reply not taken, or one draining
        Waiting, // served, with nothing in progress: a keep-alive client between requests
        Young,   // a request (or a connection that has sent nothing yet) still within the grace time
        Busy,    // a request in the application's hands: never closed for room
    };
    // A request in progress younger than `graceMs` counts as young.
    Standing standing(qint64 graceMs) const;
    // How long the connection has stood as it does: for a request in progress,
    // since it began (bytes trickling in do not make it younger); otherwise since
    // data last moved either way.
    qint64 standingForMs() const;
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
    QElapsedTimer m_requestStart; // the connection's arrival, then the first byte of each later request
    bool m_served = false;        // a reply has gone out
};
