#pragma once

#include "ServerHarness.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A slow flood and the server's resident size, for the socket suite and the
// flood benchmark. The flood only ever goes to the server on loopback.

// The server child whose command line names its data folder.
inline qint64 serverPid(const ServerProcess &server)
{
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const qint64 pid = it.fileName().toLongLong(&numeric);
        QFile cmdline(it.filePath() + QStringLiteral("/cmdline"));
        if (numeric && cmdline.open(QIODevice::ReadOnly)
            && cmdline.readAll().split('\0').contains(server.dataDir().toLocal8Bit()))
            return pid;
    }
    return 0;
}

inline qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A slowloris-like flood from several loopback sources (127.0.0.2 and up):
// every step each source opens more connections that send the start of a
// head, and every open one sends one more header line, never the end. Past
// `perSource` open connections a source cuts its own oldest, partway through
// its request. Plain non-blocking sockets, so the flood costs the test little.
class SlowFlood
{
public:
    SlowFlood(quint16 port, int sources, int perSource) : m_port(port), m_perSource(perSource), m_open(sources) {}
    ~SlowFlood()
    {
        for (auto &fds : m_open)
            for (const int fd : fds)
                ::close(fd);
    }

    void step(int newPerSource)
    {
        for (int s = 0; s < int(m_open.size()); ++s) {
            std::deque<int> &fds = m_open[s];
            for (auto it = fds.begin(); it != fds.end();) {
                if (::send(*it, "X-a: b\r\n", sizeof "X-a: b\r\n" - 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != ENOTCONN) {
                    ::close(*it); // the server closed it
                    it = fds.erase(it);
                } else {
                    ++it;
                }
            }
            for (int i = 0; i < newPerSource; ++i) {
                const int fd = connectFrom(2 + s);
                if (fd < 0)
                    continue;
                ++m_connects;
                fds.push_back(fd);
                if (int(fds.size()) > m_perSource) {
                    ::close(fds.front());
                    fds.pop_front();
                }
            }
        }
    }
    qint64 connects() const { return m_connects; }

private:
    int connectFrom(int n) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000000 | n);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(m_port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        static const QByteArray start = "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL);
        return fd;
    }

    quint16 m_port;
    int m_perSource;
    std::vector<std::deque<int>> m_open;
    qint64 m_connects = 0;
};


// A client elsewhere that opens a connection now and then while a flood goes
// on, without waiting for it: each sends one request, and its reply is
// collected as the event loop runs.
class Bystander
{
public:
    Bystander(quint16 port, QHostAddress from) : m_port(port), m_from(std::move(from)) {}

    void connectOnce()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(m_from);
        QByteArray *reply = &m_replies.emplace_back();
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [s = socket.get(), reply] { *reply += s->readAll(); });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
        socket->write("GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        m_sockets.push_back(std::move(socket));
    }
    int tried() const { return int(m_replies.size()); }
    int served() const
    {
        return int(std::count_if(m_replies.begin(), m_replies.end(),
                                 [](const QByteArray &reply) { return reply.startsWith("HTTP/1.1 200 "); }));
    }

private:
    quint16 m_port;
    QHostAddress m_from;
    std::deque<std::unique_ptr<QTcpSocket>> m_sockets;
    std::deque<QByteArray> m_replies; // a deque: the sockets' handlers hold addresses in it
};
