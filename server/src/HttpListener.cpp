#include "HttpListener.h"

#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr int kAcceptBatch = 64;         // then other sockets get their turn
constexpr int kAcceptRetryMs = 200;      // after running out of descriptors
constexpr qint64 kEvictableAfterMs = 1000; // a younger connection may not have sent its request yet
constexpr qint64 kAcceptWarningMs = 60'000;

} // namespace

HttpListener::HttpListener(HttpLimits limits, Handler handler, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_handler(std::move(handler))
{
    m_acceptRetry.setSingleShot(true);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

HttpListener::~HttpListener()
{
    delete m_acceptNotifier; // before QTcpServer closes its descriptor
    // The connections are children; they must not call back while being destroyed.
    for (HttpConnection *connection : std::as_const(m_connections))
        connection->disconnect();
    m_connections.clear();
}

bool HttpListener::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    pauseAccepting();
    delete m_acceptNotifier;
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpListener::acceptPending);
    return true;
}

void HttpListener::acceptPending()
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            incomingConnection(descriptor);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED: // the client left while waiting in the queue
        case EPROTO:
            continue;
        default:
            break;
        }
        // Out of descriptors (or memory): an idle or stalled connection gives its
        // descriptor back, and accepting resumes shortly, again and again while
        // the shortage lasts; the queue waits in the kernel meanwhile.
        if (!m_lastAcceptWarning.isValid() || m_lastAcceptWarning.elapsed() > kAcceptWarningMs) {
            qWarning().noquote() << "cannot accept connections:" << QString::fromLocal8Bit(std::strerror(errno))
                                 << "- closing idle ones and retrying";
            m_lastAcceptWarning.start();
        }
        m_acceptNotifier->setEnabled(false);
        makeRoom(m_connections.size(), [](const HttpConnection *) { return true; }, kEvictableAfterMs);
        m_acceptRetry.start(kAcceptRetryMs);
        return;
    }
}

void HttpListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    const ClientSource::Keys keys = m_clientSource.isTrusted(peer) ? ClientSource::Keys{} : ClientSource::keysOf(peer);
    // A source at its cap makes room among its own connections, so it cannot take everyone's places.
    const bool admitted =
        (keys.host.isEmpty()
         || makeRoom(m_limits.maxConnectionsPerSource, [&](const HttpConnection *c) { return c->sourceKeys().host == keys.host; }))
        && (keys.network.isEmpty()
            || makeRoom(m_limits.maxConnectionsPerNetwork,
                        [&](const HttpConnection *c) { return c->sourceKeys().network == keys.network; }))
        && makeRoom(m_limits.maxConnections, [](const HttpConnection *) { return true; });
    if (!admitted) {
        // Every connection in question has a request in progress: the newcomer waits for none of them.
        socket->abort();
        delete socket;
        return;
    }
    m_connections.append(new HttpConnection(socket, this, keys));
}

// Keeps the connections `among` selects below `cap` by closing the one idle for
// longest or, when none is idle, the one stalled for longest (a slow head or
// body, a reply nobody takes, a reply draining). False when none of them can go.
template <typename Among>
bool HttpListener::makeRoom(qsizetype cap, Among among, qint64 minIdleMs)
{
    qsizetype count = 0;
    HttpConnection *idlest = nullptr;
    HttpConnection *stalest = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (!among(connection))
            continue;
        ++count;
        HttpConnection *&oldest = connection->isIdle() ? idlest : stalest;
        if (connection->isEvictable() && connection->idleSinceMs() >= minIdleMs
            && (!oldest || connection->idleSinceMs() > oldest->idleSinceMs()))
            oldest = connection;
    }
    if (count < cap)
        return true;
    HttpConnection *victim = idlest ? idlest : stalest;
    if (!victim)
        return false;
    victim->close();
    return true;
}

void HttpListener::forget(HttpConnection *connection)
{
    m_connections.removeOne(connection);
}
