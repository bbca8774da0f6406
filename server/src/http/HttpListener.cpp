#include "http/HttpListener.h"

#include <QHash>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening TCP socket that shares its port (SO_REUSEPORT); -1 on failure.
int sharedSocket(const QHostAddress &address, quint16 port)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int descriptor = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return -1;
    const int on = 1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(descriptor, reinterpret_cast<sockaddr *>(&storage), length) != 0
        || ::listen(descriptor, SOMAXCONN) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

constexpr int kAcceptBatch = 64;         // then other sockets get their turn
constexpr int kAcceptRetryMs = 200;      // after running out of descriptors
constexpr qint64 kAcceptWarningMs = 60'000;
constexpr qsizetype kTrimAfterHeld = 128; // connections held at once before memory is worth giving back
// How long a request may stay unfinished before it counts as stalled and is
// closed ahead of keep-alive clients waiting between requests. An honest client
// sends its head right after the handshake. Measured from the accept to the
// first byte read, for 455 connections of a client on loopback during a slow
// flood from 16 sources (about 1,300 connects a second): median 2 ms, 99th
// percentile 75 ms, at most 117 ms, the loop's own delay under the flood. Add
// a round trip of a slow mobile link (under half a second) and room to spare.
constexpr qint64 kRequestGraceMs = 1000;

// Which of two connections closes first: the one standing worse, then the one
// that has stood so longest.
bool closesBefore(const HttpConnection *a, const HttpConnection *b)
{
    const HttpConnection::Standing sa = a->standing(kRequestGraceMs);
    const HttpConnection::Standing sb = b->standing(kRequestGraceMs);
    if (sa != sb)
        return sa < sb;
    return a->standingForMs() > b->standingForMs();
}

// The key a source's connections are counted under across the whole server:
// an IPv6 client's /48 (the block one holder gets), an IPv4 address otherwise;
// empty for a trusted proxy, whose connections each carry other clients.
const QString &globalKey(const HttpConnection *connection)
{
    const ClientSource::Keys &keys = connection->sourceKeys();
    return keys.network.isEmpty() ? keys.host : keys.network;
}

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

bool HttpListener::listen(const QHostAddress &address, quint16 port, bool sharePort)
{
    if (sharePort) {
        // QTcpServer sets no SO_REUSEPORT: the socket is made here and handed over.
        const int descriptor = sharedSocket(address, port);
        if (descriptor < 0 || !setSocketDescriptor(descriptor)) {
            if (descriptor >= 0)
                ::close(descriptor);
            return false;
        }
    } else if (!QTcpServer::listen(address, port)) {
        return false;
    }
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
        makeRoomForAll(m_connections.size(), Spare::Young);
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
        && makeRoomForAll(m_limits.maxConnections, Spare::None);
    if (!admitted) {
        // Every connection in question has a request in progress: the newcomer waits for none of them.
        socket->abort();
        delete socket;
        return;
    }
    auto *connection = new HttpConnection(socket, m_limits, m_clientSource, keys, this);
    connect(connection, &HttpConnection::requestReady, this,
            [this](const HttpRequest &request, const HttpReplier &replier) { m_handler(request, replier); });
    connect(connection, &HttpConnection::closed, this, &HttpListener::forget);
    m_connections.append(connection);
    m_heldSinceTrim = std::max(m_heldSinceTrim, m_connections.size());
}

// Keeps the connections `among` selects (one source's) below `cap` by closing
// the worst standing of them: the longest stalled, else the longest waiting
// between requests, else the oldest young one. False when all are busy.
template <typename Among>
bool HttpListener::makeRoom(qsizetype cap, Among among)
{
    qsizetype count = 0;
    HttpConnection *victim = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (!among(connection))
            continue;
        ++count;
        if (connection->standing(kRequestGraceMs) != HttpConnection::Standing::Busy
            && (!victim || closesBefore(connection, victim)))
            victim = connection;
    }
    if (count < cap)
        return true;
    if (!victim)
        return false;
    victim->close();
    return true;
}

// Keeps all connections below `cap`. The source holding the most pays first,
// so a flood makes room among its own connections and a client with one or two
// keeps them; among sources holding as many, the worst standing connection goes.
bool HttpListener::makeRoomForAll(qsizetype cap, Spare spare)
{
    if (m_connections.size() < cap)
        return true;
    QHash<QString, qsizetype> held; // a trusted proxy's connections are each a source of their own
    for (const HttpConnection *connection : std::as_const(m_connections)) {
        if (!globalKey(connection).isEmpty())
            ++held[globalKey(connection)];
    }
    HttpConnection *victim = nullptr;
    qsizetype victimHeld = 0;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        const HttpConnection::Standing standing = connection->standing(kRequestGraceMs);
        if (standing == HttpConnection::Standing::Busy || (spare == Spare::Young && standing == HttpConnection::Standing::Young))
            continue;
        const qsizetype count = held.value(globalKey(connection), 1);
        if (!victim || count > victimHeld || (count == victimHeld && closesBefore(connection, victim))) {
            victim = connection;
            victimHeld = count;
        }
    }
    if (!victim)
        return false;
    victim->close();
    return true;
}

void HttpListener::forget(HttpConnection *connection)
{
    m_connections.removeOne(connection);
    // A flood's connections leave their buffers and sockets' bookkeeping
    // scattered over the heap; freed, those pages stay with the process, as the
    // allocator only returns the heap's top. Once most of them are gone, the
    // free pages in between go back too (a millisecond for a few megabytes).
    if (m_heldSinceTrim >= kTrimAfterHeld && m_connections.size() <= m_heldSinceTrim / 8) {
        m_heldSinceTrim = m_connections.size();
        QTimer::singleShot(0, this, [] { ::malloc_trim(0); });
    }
}
