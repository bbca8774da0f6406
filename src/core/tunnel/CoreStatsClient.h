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

// Asks the proxy core's stats service for its counters: gRPC over HTTP/2
// without TLS, straight to the API's loopback port (prior knowledge, no
// upgrade). The HTTP/2 it needs is small and written here: one connection
// kept open between questions, one stream per question, headers sent as
// plain literals and the answer's headers skipped (whether a message came
// is what counts), settings and pings acknowledged, the flow-control window
// given back. No thread and no timer of its own beyond a question's
// time-out.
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
    QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> ask(QByteArray service, QByteArray body);
    // The connection is of no further use (a time-out, an error, nonsense).
    void drop();

    CoreApiAddress m_address;
    // Shared with a question under way, which may outlive this client until
    // its time-out; deleted later, never inside one of its own signals.
    std::shared_ptr<QTcpSocket> m_socket;
    QByteArray m_received; // bytes read but not yet taken as whole frames
    quint32 m_nextStream = 1;
    int m_service = 0; // which of the service names the core answered to last
    bool m_closing = false;
};
