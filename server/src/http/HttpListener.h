#pragma once

#include "http/ClientSource.h"
#include "http/HttpConnection.h"
#include "http/HttpLimits.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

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

    // Listens as QTcpServer does, but accepts with a loop of its own: Qt's keeps
    // the first error it met on the socket, so once a queue ran empty it takes a
    // full descriptor table for "try again" and spins, or otherwise stops for good.
    // sharePort: other processes may listen on the same port with it too
    // (SO_REUSEPORT), and the system spreads new connections over them.
    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0, bool sharePort = false);

    const HttpLimits &limits() const { return m_limits; }
    // Which peers are proxies whose forwarded addresses are believed (none by
    // default). Their connections are not held to the per-source cap, as they
    // carry many clients.
    void setClientSource(ClientSource source) { m_clientSource = std::move(source); }
    const ClientSource &clientSource() const { return m_clientSource; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void acceptPending();
    void forget(HttpConnection *connection);
    enum class Spare { None, Young };
    template <typename Among>
    bool makeRoom(qsizetype cap, Among among);
    bool makeRoomForAll(qsizetype cap, Spare spare);

    HttpLimits m_limits;
    Handler m_handler;
    ClientSource m_clientSource;
    QList<HttpConnection *> m_connections; // oldest first
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer m_acceptRetry;
    QElapsedTimer m_lastAcceptWarning;
    qsizetype m_heldSinceTrim = 0; // most connections at once since memory was last given back
};
