#pragma once

#include "tunnel/CoreApiAddress.h"
#include "tunnel/CoreStatsWire.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;
struct nghttp2_session;

// Asks the proxy core's stats service for its counters: gRPC over HTTP/2
// without TLS, straight to the API's loopback port (prior knowledge, no
// upgrade). libnghttp2 speaks the HTTP/2 on the client's own socket and
// event loop: one connection kept open between questions, one stream per
// question. An answer counts when it is one whole message and neither the
// status nor gRPC's status (in the headers or the trailers) says otherwise.
// No thread and no timer of its own beyond a question's time-out.
class CoreStatsClient : public QObject
{
    Q_OBJECT

public:
    explicit CoreStatsClient(CoreApiAddress address, QObject *parent = nullptr);
    ~CoreStatsClient() override;

    // The counters whose names contain the pattern; nullopt when the core
    // did not answer with them in time (not listening yet, gone, refused,
    // or an answer that is not one). One question at a time.
    QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> queryStats(QByteArray pattern);

    const CoreApiAddress &address() const { return m_address; }

    static void setTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    // The session's callbacks, which fill in the answer below.
    struct Session;

    // What came back on the stream of the question under way.
    struct Answer {
        qint32 stream = -1;
        QByteArray message;
        QByteArray status;     // ":status"
        QByteArray grpcStatus; // from the headers, or from the trailers
        bool ended = false;
        bool reset = false;    // the stream ended by an error, not by its end
    };

    QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> ask(QByteArray service, QByteArray body);
    // A new HTTP/2 session on the connected socket; false if none could be made.
    bool openSession();
    // Hands the bytes received to the session and writes what it has to
    // send. False when the connection is of no further use (an error,
    // nonsense, an answer too large, the peer going away).
    bool exchange(const QByteArray &received);
    // The connection is of no further use (a time-out, an error, nonsense).
    void drop();

    CoreApiAddress m_address;
    // Shared with a question under way, which may outlive this client until
    // its time-out; deleted later, never inside one of its own signals.
    std::shared_ptr<QTcpSocket> m_socket;
    std::unique_ptr<nghttp2_session, void (*)(nghttp2_session *)> m_session;
    Answer m_answer;
    QByteArray m_body;       // the question's body, taken by the session as it sends
    qsizetype m_bodySent = 0;
    bool m_goingAway = false;
    int m_service = 0; // which of the service names the core answered to last
    bool m_closing = false;
};
