// The server's socket layer under attack, against the real yundo-server process
// over loopback: clients that never read their replies, descriptor exhaustion,
// connections that never send their body, floods of headers, malformed heads.
// Other clients are played from other loopback addresses (127.0.0.2 and so on).
// Also the source rule: which address a request counts under behind a proxy.
#include "http/ClientSource.h"
#include "RawSockets.h"
#include "SlowFlood.h"
#include "ServerHarness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Starts a server whose resident size a test follows.
bool startForResidentSize(ServerProcess &server, const QStringList &args = {})
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's own bookkeeping grows with every allocation: freed
    // blocks held back in a quarantine of up to 256 MB and the stack of each
    // allocation recorded. The resident size would count both as the server's
    // growth (2.1 and 4.8 MB of 8.9 MB for the pipeliner); without them the
    // bounds mean the same as in the normal build.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    // The guard runs only after the return expression below has been evaluated, so the server
    // process starts with the changed options and later processes get the old ones back.
    const auto restore = qScopeGuard([&] { qputenv("ASAN_OPTIONS", asanOptions); });
    // AddressSanitizer reads its options when a process starts, and a later setting overrides an
    // earlier one. Appending therefore keeps the caller's other options while these two win.
    qputenv("ASAN_OPTIONS", asanOptions + ":quarantine_size_mb=0:malloc_context_size=0");
#endif
    return server.start(args);
}

// Processor time the process has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The process name may itself hold spaces and parentheses, so the split starts behind the last
    // ')' and its following space. Counting fields from the start of the line would go wrong for
    // such names.
    const QByteArray text = stat.readAll();
    // The fields after the parenthesised name; user and system time are the 12th and 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The state letter is at index 0, which puts the 12th and 13th fields at indexes 11 and 12. A
    // field that is not there reads as 0.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The defaults double as the failure result: when no connection could be opened or no reply began,
// status stays 0, which matches no status a row expects.
struct Exchange {
    QByteArray raw;      // everything up to the end of the first final reply
    int status = 0;      // of the first final reply
    bool closed = false; // the server closed the connection after it
};

// Sends raw bytes, reads the first final reply, then sees whether the server
// closes the connection within a second.
Exchange exchange(quint16 port, const QByteArray &request)
{
    Exchange result;
    auto socket = openConnection(port, request);
    if (!socket)
        return result;
    QElapsedTimer timer;
    timer.start();
    // Stays -1 until a whole head has arrived; only then is the content length looked up.
    qsizetype end = -1;
    qint64 length = 0;
    while (timer.elapsed() < 10000) {
        // Interim 100 replies are dropped once complete, and in a loop because one read may bring
        // several, or one together with the final reply. What remains at the front of raw is then
        // the final reply.
        while (result.raw.startsWith("HTTP/1.1 100 ") && result.raw.contains("\r\n\r\n"))
            result.raw.remove(0, result.raw.indexOf("\r\n\r\n") + 4);
        end = result.raw.indexOf("\r\n\r\n");
        if (end >= 0) {
            // The i flag accepts any spelling of the header name and the m flag lets ^ match at
            // each line. With no such header the capture is empty and length becomes 0, so the
            // reply ends with its head. With end at 120 and a length of 30, the reply is complete
            // at 154 bytes.
            const auto m = QRegularExpression(QStringLiteral("(?im)^content-length:\\s*(\\d+)"))
                               .match(QString::fromLatin1(result.raw.left(end)));
            length = m.captured(1).toLongLong();
            if (result.raw.size() >= end + 4 + length)
                break;
        }
        // Tested only after the bytes in hand were examined, so a reply that arrives together with
        // the close is still recognised as complete.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            break;
        socket->waitForReadyRead(50);
        result.raw += socket->readAll();
    }
    // "HTTP/1.1 " is nine characters long, so the status code is the three characters from index
    // 9. A reply cut short after its status line still yields its status.
    result.status = result.raw.startsWith("HTTP/1.1 ") ? result.raw.mid(9, 3).toInt() : 0;
    result.closed = closedByServer(socket.get(), 1000);
    return result;
}

// A client that sends requests without ever reading: a plain socket with a small
// receive buffer, so that replies pile up at the server and not in a buffer of ours.
class Pipeliner
{
public:
    explicit Pipeliner(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Has to be set before connect, because the receive window offered to the server is
        // settled during the handshake.
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The order matters: a socket already non-blocking would make connect return at once with
        // EINPROGRESS, which would count as a failure here. Blocking connect first, then
        // non-blocking sends.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0;
    }
    bool isConnected() const { return m_connected; }
    // The object owns the descriptor, so the connection stays open from this side until the test
    // leaves the scope that holds it.
    ~Pipeliner() { ::close(m_fd); }

    // Queues the bytes and sends what the connection takes now; false once the server has ended it.
    bool push(const QByteArray &bytes)
    {
        m_pending += bytes;
        // MSG_NOSIGNAL turns a send on an ended connection into an error return; without it
        // SIGPIPE would end the whole test program.
        const ssize_t sent = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        // A send may take only part of the bytes. The rest stays at the front of the queue, so the
        // next push continues in the middle of a request exactly where this one stopped.
        if (sent > 0)
            m_pending.remove(0, sent);
        // A full send buffer reports EAGAIN or EWOULDBLOCK and means the connection still lives.
        // Any other error counts as the server having ended it.
        return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    qsizetype pending() const { return m_pending.size(); }

private:
    int m_fd = -1;
    QByteArray m_pending; // whole requests only ever reach the socket in order
    bool m_connected = false;
};

using HeaderTable = QList<QPair<QByteArray, QByteArray>>;

// One connection of the eviction table, opened by the test before a newcomer arrives.
struct Held {
    enum Kind {
        Silent,      // connected, nothing sent
        Waiting,     // one request answered and read, kept alive
        MidHeaders,  // part of a head
        Trickling,   // part of a head, and another header line just before the newcomer
        MidBody,     // a head announcing a body, and part of it
    };
    Kind kind;
    int source;      // 127.0.0.n
    bool aged;       // opened before the grace time was waited out
    // That many connections of the same kind from the same source, opened one after the other, so
    // the first of them is the oldest.
    int count = 1;
};
using HeldTable = QList<Held>;

} // namespace

// The macro specialises a Qt template at global scope, so it has to stand outside the anonymous
// namespace. It lets the table travel through addColumn and QFETCH.
Q_DECLARE_METATYPE(HeldTable)

class TestServerSocket : public QObject
{
    Q_OBJECT

private:
    // Tests that flood, lower a limit or pass their own arguments start a separate server, so that
    // nothing they do shows up in the exchanges made here.
    ServerProcess m_server; // for exchanges that leave nothing behind

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.start()); }
    void cleanupTestCase() { m_server.stop(); }

    // Passing needs two things: the resident size stays less than 8 MB above the baseline while
    // replies go unread, and the server ends the connection within the 20 seconds of the loop. The
    // idle timeout given here must therefore stay well below 20 seconds.
    void neverReadingPipelinerIsCutOff()
    {
        ServerProcess server;
        QVERIFY(startForResidentSize(server, {QStringLiteral("--idle-timeout"), QStringLiteral("2")}));
        const qint64 pid = serverPid(server);
        QVERIFY(pid > 0);
        // One request before the baseline is taken, so that what the server allocates for its
        // first request does not count as growth.
        QCOMPARE(server.get("/app/version").code(), 200);
        const qint64 baseKb = residentKb(pid);

        // Unknown paths are answered without the store: as many replies a second as the server can make.
        QByteArray batch;
        // Each request is 42 bytes, so a batch is 21,000 bytes.
        for (int i = 0; i < 500; ++i)
            batch += "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        Pipeliner client(server.port());
        QVERIFY(client.isConnected());
        qint64 grownKb = 0;
        bool cutOff = false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && grownKb < 8 * 1024) {
            // A new batch is queued only while less than one batch is waiting; otherwise the empty
            // push just retries the leftovers. Our own queue thus stays below 42,000 bytes however
            // long the server refuses to read.
            if (!client.push(client.pending() < batch.size() ? batch : QByteArray())) {
                cutOff = true;
                break;
            }
            QTest::qWait(5);
            // The peak is kept, not the latest value: memory given back once the connection is cut
            // would otherwise hide the growth before it.
            grownKb = std::max(grownKb, residentKb(pid) - baseKb);
        }
        // Checked before cutOff because the loop also ends when the bound is reached, and then the
        // growth is the failure worth reporting.
        QVERIFY2(grownKb < 8 * 1024, qPrintable(QStringLiteral("the server grew by %1 kB").arg(grownKb)));
        QVERIFY(cutOff);
        QCOMPARE(server.get("/app/version").code(), 200);
    }

    // Rounds of a slow flood whose connections are all cut partway through
    // their requests, by the flood or by the server: the server's resident
    // size comes back after each.
    void memoryStaysFlatAcrossFloods()
    {
        ServerProcess server;
        QVERIFY(startForResidentSize(server));
        const qint64 pid = serverPid(server);
        QVERIFY(pid > 0);
        QCOMPARE(server.get("/app/version").code(), 200);
        const qint64 baseKb = residentKb(pid);
        QList<qint64> afterRoundKb;
        for (int round = 0; round < 4; ++round) {
            {
                // Declared in a block of its own so that the flood is destroyed at the closing
                // brace, before the pause and the measurement that follow.
                SlowFlood flood(server.port(), 16, 64);
                QElapsedTimer timer;
                timer.start();
                while (timer.elapsed() < 1500) {
                    flood.step(4);
                    QTest::qWait(20);
                }
            }
            // Gives the server time to notice the ended connections and release what they held
            // before its size is read.
            QTest::qWait(500);
            QCOMPARE(server.get("/app/version").code(), 200);
            afterRoundKb.append(residentKb(pid));
        }
        const QString sizes = QStringLiteral("before %1 kB, after each round %2 kB").arg(baseKb).arg(
            [&] { QStringList t; for (qint64 kb : afterRoundKb) t << QString::number(kb); return t.join(QStringLiteral(", ")); }());
        qInfo().noquote() << sizes;
        // The two bounds differ on purpose of what they measure: the first round may raise the
        // size by nearly 6 MB, as memory once used need not go back to the system, while the three
        // further rounds together may add less than 2 MB. A loss of 700 kB a round makes 2,100 kB
        // over those three and fails, since the limit is 2,048 kB.
        QVERIFY2(afterRoundKb.first() - baseKb < 6 * 1024, qPrintable(sizes));
        QVERIFY2(afterRoundKb.last() - afterRoundKb.first() < 2 * 1024, qPrintable(sizes));
    }

    // The server's descriptor limit is lowered from outside while it runs. The test then looks at
    // three phases in turn: waiting without descriptors, serving a newcomer while the flood is
    // still connected, and serving after the flood has gone.
    void acceptingResumesAfterDescriptorExhaustion()
    {
        ServerProcess server;
        QVERIFY(server.start());
        const qint64 pid = serverPid(server);
        QVERIFY(pid > 0);
        QCOMPARE(server.get("/app/version").code(), 200);

        // Room for a few more descriptors only: the flood below runs the server out of them.
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
        // The first prlimit call only reads the limits. The hard limit is needed below, because
        // the soft one is lowered and the hard one passed back unchanged.
        rlimit previous{};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &previous), 0);
        // With 20 descriptors open the limit becomes 26, far too little for the 30 connections
        // that follow.
        const rlimit lowered{rlim_t(open + 6), previous.rlim_max};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &lowered, nullptr), 0);
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 30; ++i) {
            flood.push_back(openConnection(server.port(), {}, source(2 + i % 4)));
            QVERIFY(flood.back());
        }
        // Waiting for descriptors costs no processor time...
        QTest::qWait(300);
        // Measured after a pause, so the work of accepting the first connections is left out and
        // only the waiting is counted.
        const qint64 before = cpuTicks(pid);
        QTest::qWait(1500);
        const qint64 spent = cpuTicks(pid) - before;
        // Ticks are converted to milliseconds: at 100 ticks a second, 29 ticks are 290 ms and
        // pass, 30 are 300 ms and fail. A connection left waiting keeps the listening socket
        // readable, so a server that simply retried would use nearly all of the 1,500 ms.
        QVERIFY2(spent * 1000 / ::sysconf(_SC_CLK_TCK) < 300, qPrintable(QStringLiteral("%1 ticks").arg(spent)));
        // ...idle connections make way, so a newcomer is served while the flood lasts...
        QCOMPARE(server.get("/app/version", {}, source(9)).code(), 200);
        // ...and once the flood is gone, everyone is.
        flood.clear();
        // Comes from the usual test address instead of a chosen one, after all the flood's sockets
        // were closed by the clear above.
        QCOMPARE(server.get("/app/version").code(), 200);
        // Without this the test could pass with the limit never reached.
        QVERIFY(server.log().contains(QStringLiteral("cannot accept connections"))); // the flood did exhaust them
    }

    void connectionsWaitingForABodyDoNotLockOthersOut_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("attackers");
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("leftOpen");
        // One source may keep 64 connections, so 448 of the 512 have to be closed. The newcomer
        // has a different address and does not touch that count.
        QTest::newRow("512 from one source") << QStringList{} << 512 << 1 << 64;
        // Here each source holds a single connection and the overall cap is what is full: the
        // newcomer takes the place of one, which leaves three.
        QTest::newRow("four sources fill a cap of four")
            << QStringList{QStringLiteral("--max-connections"), QStringLiteral("4")} << 4 << 4 << 3;
    }

    void connectionsWaitingForABodyDoNotLockOthersOut()
    {
        QFETCH(QStringList, args);
        QFETCH(int, attackers);
        QFETCH(int, sources);
        QFETCH(int, leftOpen);
        ServerProcess server;
        QVERIFY(server.start(args));
        std::vector<std::unique_ptr<QTcpSocket>> waiting;
        for (int i = 0; i < attackers; ++i) {
            // The head is complete and announces 100 bytes of body, none of which are ever sent.
            waiting.push_back(openConnection(server.port(),
                                             "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n",
                                             source(2 + i % sources)));
            QVERIFY(waiting.back());
        }
        QTest::qWait(300);
        QCOMPARE(server.get("/app/version", {}, source(100)).code(), 200);

        // The wait runs the event loop, which is how the sockets learn that the server closed
        // them; their state is read only afterwards.
        QTest::qWait(300);
        int open = 0;
        for (const auto &socket : waiting) {
            socket->readAll();
            open += socket->state() == QAbstractSocket::ConnectedState;
        }
        QCOMPARE(open, leftOpen);
    }

    // Which connection closes when a newcomer finds the server full. The
    // per-source cap is 64; the overall one is set per row.
    void roomIsMadeAtTheAttackersCost_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<HeldTable>("held");
        QTest::addColumn<int>("newcomer"); // its source
        QTest::addColumn<int>("closed");   // the row of `held` whose first connection closes
        using H = Held;
        const auto cap = [](int n) { return QStringList{QStringLiteral("--max-connections"), QString::number(n)}; };
        // Both connections are young. The silent one may still be about to send its request, while
        // the other has been answered and only idles, so row 1 goes.
        QTest::newRow("a kept-alive client goes before a newcomer in its grace time")
            << cap(2) << HeldTable{{H::Silent, 2, false}, {H::Waiting, 3, false}} << 4 << 1;
        QTest::newRow("a silent connection past the grace time goes before a kept-alive one")
            << cap(2) << HeldTable{{H::Waiting, 2, true}, {H::Silent, 3, true}} << 4 << 1;
        QTest::newRow("a head stalled past the grace time goes before a kept-alive client")
            << cap(2) << HeldTable{{H::Waiting, 2, true}, {H::MidHeaders, 3, true}} << 4 << 1;
        QTest::newRow("a body stalled past the grace time goes before a kept-alive client")
            << cap(2) << HeldTable{{H::Waiting, 2, true}, {H::MidBody, 3, true}} << 4 << 1;
        // Both are past the grace time and the trickling one was opened first. Its fresh header
        // line must not renew its age: counted from the latest byte, the stalled body in row 1
        // would be the older and would close instead.
        QTest::newRow("a trickling head counts from its first byte")
            << cap(2) << HeldTable{{H::Trickling, 2, true}, {H::MidBody, 3, true}} << 4 << 0;
        QTest::newRow("a young head goes after a kept-alive client")
            << cap(2) << HeldTable{{H::MidHeaders, 2, false}, {H::Waiting, 3, false}} << 4 << 1;
        // Source 2 holds three of the four places, so it pays with the first of its young heads,
        // although source 3 has an idle connection that would go first if sources were not
        // compared.
        QTest::newRow("overall: the source holding most pays, even with young connections")
            << cap(4) << HeldTable{{H::Waiting, 3, true}, {H::MidHeaders, 2, false, 3}} << 5 << 1;
        // Source 2 again holds three places. The stalled body is listed last but opened first,
        // since aged rows are opened before young ones.
        QTest::newRow("overall: its stalled connection before its young ones")
            << cap(4) << HeldTable{{H::MidHeaders, 2, false, 2}, {H::Waiting, 3, true}, {H::MidBody, 2, true}} << 5 << 2;
        // Source 2 holds 1 + 1 + 62 = 64 connections, its full share, while the overall cap is far
        // away. Its own newcomer therefore costs it one of its own, and source 3 is left alone.
        QTest::newRow("per source: its oldest stalled one, not its kept-alive one")
            << cap(512) << HeldTable{{H::Waiting, 2, true}, {H::Waiting, 3, true}, {H::MidBody, 2, true}, {H::Silent, 2, false, 62}}
            << 2 << 2;
        // Counted as one source, the proxy would hold three of five places and row 2 would pay.
        // Counted singly, source 3 holds the most with two, so its older connection closes.
        QTest::newRow("overall: a trusted proxy's connections are each a source of their own")
            << cap(5) + QStringList{QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.2")}
            << HeldTable{{H::Waiting, 3, true}, {H::Waiting, 3, true}, {H::Waiting, 2, true, 3}} << 4 << 0;
        // The idle connection of source 3 stays, because the limit reached is that of source 2
        // alone.
        QTest::newRow("per source: its oldest young one when nothing else can go")
            << cap(512) << HeldTable{{H::Waiting, 3, true}, {H::Silent, 2, false, 64}} << 2 << 1;
    }

    void roomIsMadeAtTheAttackersCost()
    {
        QFETCH(QStringList, args);
        QFETCH(HeldTable, held);
        QFETCH(int, newcomer);
        QFETCH(int, closed);
        ServerProcess server;
        QVERIFY(server.start(args));
        const QByteArray head = "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // One list per row, each in opening order, so index 0 is the connection expected to close
        // when its row is chosen.
        std::vector<std::vector<std::unique_ptr<QTcpSocket>>> sockets(held.size());
        const auto open = [&](bool aged) {
            for (qsizetype row = 0; row < held.size(); ++row) {
                const Held &h = held[row];
                if (h.aged != aged)
                    continue;
                for (int i = 0; i < h.count; ++i) {
                    QByteArray bytes;
                    switch (h.kind) {
                    case Held::Silent: break;
                    case Held::Waiting: bytes = head + "\r\n"; break;
                    // The head lacks its closing blank line, so the server goes on waiting for
                    // more headers.
                    case Held::MidHeaders:
                    case Held::Trickling: bytes = head; break;
                    case Held::MidBody:
                        bytes = "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{";
                        break;
                    }
                    auto socket = openConnection(server.port(), bytes, source(h.source));
                    QVERIFY(socket);
                    // The whole reply is read, up to the brace that ends its JSON, so that the
                    // server has finished with this request and the connection really is idle
                    // before the next step.
                    if (h.kind == Held::Waiting) {
                        QByteArray reply;
                        while (!reply.endsWith('}') && socket->waitForReadyRead(5000))
                            reply += socket->readAll();
                        QVERIFY(reply.startsWith("HTTP/1.1 200 "));
                    }
                    sockets[row].push_back(std::move(socket));
                }
            }
        };
        open(true);
        // Ages depend on this order: aged rows first, the wait, the extra header line, then the
        // young rows. Opening the young ones any earlier would let them pass the grace time too.
        QTest::qWait(1200); // past the grace time
        for (qsizetype row = 0; row < held.size(); ++row) {
            if (held[row].kind == Held::Trickling)
                sockets[row].front()->write("X-A: b\r\n");
        }
        open(false);
        QTest::qWait(50); // for the server to read what came

        QCOMPARE(server.get("/app/version", {}, source(newcomer)).code(), 200);
        QTest::qWait(100);
        for (qsizetype row = 0; row < held.size(); ++row) {
            for (std::size_t i = 0; i < sockets[row].size(); ++i) {
                QTcpSocket *socket = sockets[row][i].get();
                socket->waitForReadyRead(1);
                socket->readAll();
                // Exactly one connection may close. Every other one is checked to be still open,
                // so a server that makes more room than needed fails as well.
                const bool expectClosed = row == closed && i == 0;
                // The message names the state that was found, hence the opposite of the one
                // expected.
                QVERIFY2((socket->state() == QAbstractSocket::UnconnectedState) == expectClosed,
                         qPrintable(QStringLiteral("row %1, connection %2 %3").arg(row).arg(i).arg(expectClosed ? "open" : "closed")));
            }
        }
    }

    // A flood from 16 sources that fills every place, trickling header lines
    // and cutting its own connections: a client elsewhere is served throughout,
    // its connections arriving while the flood goes on.
    void bystandersAreServedThroughASlowFlood()
    {
        ServerProcess server;
        QVERIFY(server.start());
        SlowFlood flood(server.port(), 16, 64);
        Bystander bystander(server.port(), source(60));
        QElapsedTimer timer;
        timer.start();
        for (int round = 0; timer.elapsed() < 4000; ++round) {
            flood.step(4);
            QTest::qWait(20);
            // The first eleven rounds belong to the flood alone, so that it holds its places
            // before the first bystander; after that one connects every second round.
            if (round > 10 && round % 2 == 1)
                bystander.connectOnce();
        }
        QTest::qWait(1000); // the last ones' replies; the flood stays open
        QVERIFY2(bystander.served() == bystander.tried(), qPrintable(QStringLiteral("%1 of %2 served, %3 connects")
                                                                         .arg(bystander.served()).arg(bystander.tried()).arg(flood.connects())));
        // Twenty attempts need round 49, since they start at round 11 and come every other round.
        // On a machine too slow for that the test fails instead of passing on a handful of
        // connections.
        QVERIFY(bystander.tried() >= 20);
    }

    void headerCountIsLimited_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("httpStatus");
        QByteArray hundred;
        // 98 lines here, and the Host and Connection headers the test adds make 100.
        for (int i = 0; i < 98; ++i)
            hundred += "X-H" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("100 headers") << hundred << 200;
        QTest::newRow("101 headers") << hundred + "X-One-More: v\r\n" << 431;
        // Within the size limit: a bare LF ends a line too.
        QTest::newRow("5,000 headers") << QByteArray("a:\n").repeated(4999) + "a:\r\n" << 431;
    }

    void headerCountIsLimited()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, httpStatus);
        // The request asks for the connection to be closed, so the close is expected after the
        // accepted head as well as after the refused ones.
        const Exchange reply =
            exchange(m_server.port(), "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
        QCOMPARE(reply.status, httpStatus);
        QVERIFY(reply.closed);
    }

    // Each row expected to get 400 also expects the connection to close: once a head cannot be
    // read with certainty, the start of a next request on the same connection is uncertain too.
    void requestHeadsAreReadStrictly_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("closed");
        const QByteArray get = "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("CR alone in a value") << get + "X-A: one\rtwo\r\n\r\n" << 400 << true;
        // The explicit length of 16 keeps the NUL and what follows it; built from the bare
        // literal, the array would end at "one".
        QTest::newRow("NUL in a value") << get + QByteArray("X-A: one\0two\r\n\r\n", 16) << 400 << true;
        const QByteArray host = "Host: 127.0.0.1\r\n\r\n";
        QTest::newRow("escape of no hex digits") << "GET /ssr/app/%zzersion HTTP/1.1\r\n" + host << 400 << true;
        QTest::newRow("escape cut short") << "GET /ssr/app/version?q=%4 HTTP/1.1\r\n" + host << 400 << true;
        QTest::newRow("escape of one hex digit") << "GET /ssr/app/version?q=%4g HTTP/1.1\r\n" + host << 400 << true;
        QTest::newRow("well-formed escape") << "GET /ssr/app/version?q=%4A HTTP/1.1\r\n" + host << 200 << false;
        // A bare literal streamed into a row is stored as a QString, so rows that are not already
        // built from a QByteArray need the explicit type to match the column.
        QTest::newRow("no Host") << QByteArray("GET /ssr/app/version HTTP/1.1\r\n\r\n") << 400 << true;
        // The second name is in lower case, so it is only found to be a duplicate if names are
        // compared without regard to case.
        QTest::newRow("two Hosts") << get + "host: 127.0.0.1\r\n\r\n" << 400 << true;
        QTest::newRow("two Hosts, HTTP/1.0")
            << QByteArray("GET /ssr/app/version HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n") << 400 << true;
        QTest::newRow("empty Host") << QByteArray("GET /ssr/app/version HTTP/1.1\r\nHost:\r\n\r\n") << 200 << false;
        QTest::newRow("absolute form without a host") << "GET http:///ssr/app/version HTTP/1.1\r\n" + host << 400 << true;
        QTest::newRow("absolute form with credentials")
            << "GET http://u:p@127.0.0.1/ssr/app/version HTTP/1.1\r\n" + host << 400 << true;
        QTest::newRow("another scheme") << "GET ftp://127.0.0.1/ssr/app/version HTTP/1.1\r\n" + host << 400 << true;
        // Repeated Connection headers count as one list, and close wins over keep-alive in it.
        QTest::newRow("close in a second Connection header")
            << get + "Connection: keep-alive\r\nConnection: close\r\n\r\n" << 200 << true;
        QTest::newRow("close among other options") << get + "Connection: x-trace, CLOSE\r\n\r\n" << 200 << true;
        // Options are compared as whole words; a search for "close" within the value would end
        // this connection.
        QTest::newRow("an option that only contains close") << get + "Connection: x-close-later\r\n\r\n" << 200 << false;
        QTest::newRow("HTTP/1.0 closes by default") << QByteArray("GET /ssr/app/version HTTP/1.0\r\n\r\n") << 200 << true;
        QTest::newRow("HTTP/1.0 keep-alive among options")
            << QByteArray("GET /ssr/app/version HTTP/1.0\r\nConnection: x-trace,Keep-Alive\r\n\r\n") << 200 << false;
    }

    void requestHeadsAreReadStrictly()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, httpStatus);
        QFETCH(bool, closed);
        const Exchange reply = exchange(m_server.port(), request);
        QCOMPARE(reply.status, httpStatus);
        QCOMPARE(reply.closed, closed);
    }

    // The whole URL as the target, as sent to a proxy: the path in it is the one served.
    void absoluteFormIsRoutedByItsPath_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("code");
        QTest::newRow("with a port") << QByteArray("http://127.0.0.1:18199/ssr/app/version") << 200;
        // The host is not this server's and the request is still served, so only the path and
        // query of the target matter for routing.
        QTest::newRow("scheme in capitals, a query") << QByteArray("HTTPS://example.com/ssr/app/version?q=1") << 200;
        QTest::newRow("another path") << QByteArray("http://127.0.0.1/ssr/nowhere") << 404;
        QTest::newRow("no path at all") << QByteArray("http://127.0.0.1") << 404;
    }

    void absoluteFormIsRoutedByItsPath()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, code);
        const Headers client{{"version", "1.0.3"}, {"client", "macos"}, {"os", "macos"}, {"fromClient", "macos"}};
        const HttpResult reply = httpRequest(m_server.port(), "GET", target, {}, client);
        // The HTTP status is 200 even in the rows for unknown paths; the 404 there is the code the
        // reply itself carries.
        QCOMPARE(reply.httpStatus, 200);
        QCOMPARE(reply.code(), code);
        if (code == 200)
            QCOMPARE(reply.data(), m_server.get("/app/version").data());
    }

    void interimReplyOnlyForHttp11_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("interim");
        QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << false;
    }

    void interimReplyOnlyForHttp11()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, interim);
        auto socket = openConnection(m_server.port(), "POST /ssr/app/version " + version
                                                        + "\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\n"
                                                          "Content-Length: 2\r\n\r\n");
        QVERIFY(socket);
        // With HTTP/1.1 the wait ends as soon as the interim reply arrives. With HTTP/1.0 nothing
        // should come, so the whole wait is spent, and it is kept at half a second.
        socket->waitForReadyRead(interim ? 5000 : 500);
        QByteArray raw = socket->readAll();
        QCOMPARE(raw.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), interim);
        // These two bytes are the announced body, sent only now; until then the server cannot
        // answer finally.
        socket->write("{}");
        QElapsedTimer timer;
        timer.start();
        // The request asked for a close, so the end of the connection marks the end of the reply
        // and no length has to be parsed.
        while (socket->state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 5000) {
            socket->waitForReadyRead(50);
            raw += socket->readAll();
        }
        raw += socket->readAll();
        // Counted over everything received, so a second interim reply sent after the body would be
        // noticed too.
        QCOMPARE(raw.count("HTTP/1.1 100 "), interim ? 1 : 0);
        QVERIFY(raw.contains("HTTP/1.1 200 OK\r\n"));
    }

    // The forwarded list is read from its right end, where the nearest proxy writes. Trusted hops
    // are passed over and the first other address is the source; what stands to its left may be
    // the client's own invention. Nothing in the headers counts unless the peer itself is trusted.
    void sourceBehindProxies_data()
    {
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<HeaderTable>("headers");
        QTest::addColumn<QString>("expected");
        const QStringList lan{QStringLiteral("10.0.0.0/8")};
        const auto xff = [](const QByteArray &value) { return HeaderTable{{"X-Forwarded-For", value}}; };
        QTest::newRow("no proxy trusted") << QStringList{} << "10.0.0.2" << xff("198.51.100.1") << "10.0.0.2";
        QTest::newRow("a stranger's forwarded address is ignored") << lan << "203.0.113.9" << xff("198.51.100.1") << "203.0.113.9";
        QTest::newRow("a stranger's real-ip is ignored")
            << lan << "203.0.113.9" << HeaderTable{{"X-Real-IP", "198.51.100.1"}} << "203.0.113.9";
        QTest::newRow("one trusted hop") << lan << "10.0.0.2" << xff("198.51.100.1") << "198.51.100.1";
        QTest::newRow("entries the client wrote are skipped")
            << lan << "10.0.0.2" << xff("1.1.1.1, 10.0.0.3, 198.51.100.1") << "198.51.100.1";
        QTest::newRow("trusted hops are skipped") << lan << "10.0.0.2" << xff("1.1.1.1, 198.51.100.1 ,10.0.0.5") << "198.51.100.1";
        QTest::newRow("several headers are one list")
            << lan << "10.0.0.2" << HeaderTable{{"X-Forwarded-For", "1.1.1.1"}, {"x-forwarded-for", "198.51.100.1, 10.0.0.7"}}
            << "198.51.100.1";
        QTest::newRow("all hops trusted: the farthest") << lan << "10.0.0.2" << xff("10.0.0.9, 10.0.0.5") << "10.0.0.9";
        // An entry that is no address ends the walk at the last hop accepted so far. Here that is
        // the peer, as nothing was passed over yet; in the next row it is 10.0.0.5.
        QTest::newRow("not an address: the proxy itself") << lan << "10.0.0.2" << xff("198.51.100.1, unknown") << "10.0.0.2";
        QTest::newRow("not an address: the last trusted hop") << lan << "10.0.0.2" << xff("unknown, 10.0.0.5") << "10.0.0.5";
        // The trailing comma leaves an empty last entry, which ends the walk in the same way.
        // Skipping it would have given 198.51.100.1.
        QTest::newRow("empty entry") << lan << "10.0.0.2" << xff("198.51.100.1,") << "10.0.0.2";
        QTest::newRow("ports and brackets") << lan << "10.0.0.2" << xff("[2001:db8::7]:443, 198.51.100.1:5555") << "198.51.100.1";
        QTest::newRow("bracketed IPv6") << lan << "10.0.0.2" << xff("[2001:db8::7]:443") << "2001:db8::7";
        QTest::newRow("real-ip from a trusted proxy")
            << lan << "10.0.0.2" << HeaderTable{{"X-Real-IP", " 198.51.100.4 "}} << "198.51.100.4";
        QTest::newRow("forwarded-for wins over real-ip")
            << lan << "10.0.0.2" << HeaderTable{{"X-Real-IP", "1.1.1.1"}, {"X-Forwarded-For", "198.51.100.1"}} << "198.51.100.1";
        // Unlike the forwarded list, this header holds a single address, so with two of them
        // neither is believed.
        QTest::newRow("two real-ip headers are ignored")
            << lan << "10.0.0.2" << HeaderTable{{"X-Real-IP", "1.1.1.1"}, {"X-Real-IP", "198.51.100.4"}} << "10.0.0.2";
        QTest::newRow("IPv4 peer on a dual-stack socket") << lan << "::ffff:10.0.0.2" << xff("198.51.100.1") << "198.51.100.1";
        QTest::newRow("IPv4 peer on a dual-stack socket, untrusted")
            << lan << "::ffff:203.0.113.9" << xff("198.51.100.1") << "203.0.113.9";
        QTest::newRow("one trusted address") << QStringList{"192.0.2.10"} << "192.0.2.10" << xff("198.51.100.1") << "198.51.100.1";
        QTest::newRow("next to the trusted address") << QStringList{"192.0.2.10"} << "192.0.2.11" << xff("198.51.100.1") << "192.0.2.11";
        QTest::newRow("IPv6 proxy range") << QStringList{"2001:db8:ffff::/48"} << "2001:db8:ffff::1"
                                          << xff("2001:db8:1:2::99") << "2001:db8:1:2::99";
        QTest::newRow("IPv4-mapped range") << QStringList{"::ffff:10.0.0.0/104"} << "10.0.0.2" << xff("198.51.100.1")
                                           << "198.51.100.1";
    }

    void sourceBehindProxies()
    {
        QFETCH(QStringList, trusted);
        QFETCH(QString, peer);
        QFETCH(HeaderTable, headers);
        QFETCH(QString, expected);
        QList<ClientSource::Network> networks;
        for (const QString &text : trusted) {
            const std::optional<ClientSource::Network> network = ClientSource::parseNetwork(text);
            QVERIFY(network);
            networks.append(*network);
        }
        const ClientSource rule(networks);
        // Addresses are compared, not their texts, so different spellings of one IPv6 address are
        // equal.
        QCOMPARE(rule.effective(QHostAddress(peer), headers), QHostAddress(expected));
    }

    void trustedProxyNetworks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inside");  // empty when the text is refused
        QTest::addColumn<QString>("outside");
        QTest::newRow("IPv4 range") << "10.1.0.0/16" << "10.1.255.3" << "10.2.0.1";
        // A single address is a range holding only itself, and spaces around the text do not
        // matter.
        QTest::newRow("IPv4 address") << " 192.0.2.10 " << "192.0.2.10" << "192.0.2.11";
        QTest::newRow("IPv6 range") << "2001:db8::/32" << "2001:db8:ffff::1" << "2001:db9::1";
        QTest::newRow("IPv6 address") << "2001:db8::1" << "2001:db8::1" << "2001:db8::2";
        QTest::newRow("prefix too long") << "10.0.0.0/33" << "" << "";
        // Host names are refused, not looked up.
        QTest::newRow("not an address") << "proxy.example/24" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }

    void trustedProxyNetworks()
    {
        QFETCH(QString, text);
        QFETCH(QString, inside);
        QFETCH(QString, outside);
        const std::optional<ClientSource::Network> network = ClientSource::parseNetwork(text);
        // An empty inside column marks the texts that must be refused, so this line checks both
        // outcomes.
        QCOMPARE(network.has_value(), !inside.isEmpty());
        if (!network)
            return;
        const ClientSource rule({*network});
        QVERIFY(rule.isTrusted(QHostAddress(inside)));
        QVERIFY(!rule.isTrusted(QHostAddress(outside)));
    }

    // IPv4 is counted by its full address and has no wider key. IPv6 is counted by /64 and also by
    // /48, because one subscriber usually has at least a whole /64 and could otherwise use a new
    // address for each request.
    void throttleKeys_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("network");
        QTest::newRow("IPv4") << "198.51.100.7" << "198.51.100.7" << "";
        QTest::newRow("IPv4 on a dual-stack socket") << "::ffff:198.51.100.7" << "198.51.100.7" << "";
        QTest::newRow("IPv6") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd" << "2001:db8:1:2::/64" << "2001:db8:1::/48";
        // Has the same network key as the row above but a different host key: the two are counted
        // apart as hosts and together as a network.
        QTest::newRow("another /64 of the same /48") << "2001:db8:1:ffff::1" << "2001:db8:1:ffff::/64" << "2001:db8:1::/48";
        // The scope behind the percent sign names a local interface and must not become part of a
        // key.
        QTest::newRow("scoped link-local") << "fe80::1%lo" << "fe80::/64" << "fe80::/48";
    }

    void throttleKeys()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QString, network);
        const ClientSource::Keys keys = ClientSource::keysOf(QHostAddress(address));
        QCOMPARE(keys.host, host);
        QCOMPARE(keys.network, network);
    }
};

// Runs the private slots in the order they are declared, each one that has a _data partner once
// per row.
QTEST_GUILESS_MAIN(TestServerSocket)
#include "tst_server_socket.moc"
