#pragma once

#include "http/ClientSource.h"
#include "http/HttpLimits.h"
#include "http/HttpMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class HttpConnection;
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

// One client's connection: reads its requests within the limits and writes
// the replies back in order. It knows nothing of who accepted it: it reports
// each complete request and its own end through signals, and reads the limits
// and the source rule of its owner, which outlives it.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, const HttpLimits &limits, const ClientSource &clientSource,
                   ClientSource::Keys keys, QObject *parent);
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

signals:
    // A complete request, for the application; the next one is read only
    // after the replier has sent this one's reply.
    void requestReady(const HttpRequest &request, const HttpReplier &replier);
    // Emitted once, when the connection stops counting: closed at once, or
    // done draining a last reply. It deletes itself later.
    void closed(HttpConnection *connection);

private:
    enum class State { Idle, Headers, Body, Handling, Closing };

    void onReadyRead();
    void onBytesWritten();
    void process();
    bool takeHead(qsizetype end);
    void refuse(int status);
    void armTimer(int ms);

    QTcpSocket *m_socket;
    const HttpLimits &m_limits;
    const ClientSource &m_clientSource;
    ClientSource::Keys m_keys;
    bool m_closed = false;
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
