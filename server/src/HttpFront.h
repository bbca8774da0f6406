#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.1 request, complete with its body.
struct HttpRequest {
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
    QByteArray methodName;
    QByteArray target;       // as sent, still percent-encoded
    HeaderList headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray &name) const; // first value, case-insensitive name
    QByteArray path() const;                          // the target without its query
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HeaderList headers;
};

// What a connection accepts before the request reaches the application.
struct HttpLimits {
    qint64 maxBodyBytes = 64 * 1024;      // 413 beyond
    int maxHeaderBytes = 16 * 1024;       // request line and headers; 431 beyond
    int headerTimeoutMs = 10'000;         // from the first byte of a request to its last
    int idleTimeoutMs = 60'000;           // an open connection without a request in progress
    int maxConnections = 512;             // the oldest idle one (else the slowest head) closes for a newcomer
};

class HttpConnection;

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

    int connectionCount() const { return int(m_connections.size()); }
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

class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, HttpListener *listener);
    ~HttpConnection() override;

    bool isIdle() const { return m_state == State::Idle && m_buffer.isEmpty(); }
    bool isSendingHead() const { return m_state == State::Headers || (m_state == State::Idle && !m_buffer.isEmpty()); }
    qint64 idleSinceMs() const { return m_lastActivity.elapsed(); }
    void send(const HttpResponse &response);
    void close();

private:
    enum class State { Idle, Headers, Body, Handling, Closing };

    void onReadyRead();
    void process();
    bool takeHead(qsizetype end);
    void refuse(int status);
    void armTimer(int ms);

    QTcpSocket *m_socket;
    HttpListener *m_listener;
    State m_state = State::Idle;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of the buffer already searched for the end of the head
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_closeAfterReply = false;
    bool m_headRequest = false;
    QTimer m_timer;
    QElapsedTimer m_lastActivity;
};
