// The agent as it runs beside a line: a real yundo-server, a real line core
// with its API on loopback, the agent as a process with a one-second round,
// and a client core on 127.0.0.1:10808 connecting through the line with the
// account's own configuration. A fourth line's agent reaches the backend
// through the shipped nginx front over TLS, with certificates of a private CA.
#include "LoopbackHttpServer.h"
#include "NginxTlsFront.h"
#include "ServerHarness.h"
#include "StandInProbe.h"
#include "TestCertificates.h"
#include "TiedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <map>


namespace {

const QString kCore = QStringLiteral("/usr/bin/v2ray");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

// The agents' road to the backend, which the test can cut: while it is down,
// connections are refused and open ones dropped.
class BackendLink : public QObject
{
public:
    bool listen(quint16 target)
    {
        m_target = target;
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = m_listener.nextPendingConnection()) {
                if (!m_up) {
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                auto *out = new QTcpSocket(in);
                m_open.append(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
                connect(out, &QTcpSocket::errorOccurred, in, [in] { in->abort(); });
                connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
                out->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
        return m_listener.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_listener.serverPort(); }
    void setUp(bool up)
    {
        m_up = up;
        if (!up) {
            for (const QPointer<QTcpSocket> &socket : std::as_const(m_open)) {
                if (socket)
                    socket->abort();
            }
            m_open.clear();
        }
    }

private:
    QTcpServer m_listener;
    quint16 m_target = 0;
    bool m_up = true;
    QList<QPointer<QTcpSocket>> m_open;
};

// One line: its server's core with the API on loopback, and its agent.
struct LineServer {
    int id = 0;
    QString name; // also its node's id
    QString protocol;
    HeldLoopbackPort port;
    HeldLoopbackPort apiPort;
    QString config;
    QString keyFile;
    TiedChild core;
    std::unique_ptr<TiedChild> agent;
    QString agentLog;
};

class TestNodeAgent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    std::unique_ptr<ServerProcess> m_server;
    std::map<QString, std::unique_ptr<LineServer>> m_lines;
    int m_agentStarts = 0;
    LoopbackHttpServer m_page;
    BackendLink m_backendLink;

    TestCertificates m_certs;

    LineServer &line(const QString &name) { return *m_lines.at(name); }

    QString signUp(const QString &email)
    {
        if (m_server->runTool({QStringLiteral("--add-user"), email}, "pw-" + email.toUtf8() + "\n") != 0)
            return {};
        return m_server->post("/ssr-user/login", {{"email", email}, {"passWord", "pw-" + email}}).data().toString();
    }

    qint64 accountId(const QString &email)
    {
        return m_server->sqlValue(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email}).toLongLong();
    }

    bool startLineCore(LineServer &line)
    {
        line.core.stop();
        line.core.process.start(kCore, {QStringLiteral("-config"), line.config});
        return StandInProbe::portOpensWithin(line.port.port(), 10000)
            && StandInProbe::portOpensWithin(line.apiPort.port(), 10000);
    }

    // A node of its own for the line, its key in a file only its owner reads.
    bool addNode(LineServer &line, const QString &nodeId)
    {
        QByteArray output;
        if (m_server->runTool({QStringLiteral("--add-node"), nodeId, QStringLiteral("--node-lines"),
                               QString::number(line.id)},
                              {}, &output)
            != 0)
            return false;
        line.name = nodeId;
        line.keyFile = m_work.filePath(nodeId + QStringLiteral(".key"));
        return writeFile(line.keyFile, QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).last().toUtf8())
            && QFile::setPermissions(line.keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The agent through the suite's cuttable link, or through the backend and
    // trust store given.
    void startAgent(LineServer &line, const QString &backend = {}, const QString &trustStore = {})
    {
        line.agent = std::make_unique<TiedChild>();
        // Its log to standard error rather than the journal, and to a file:
        // a pipe nobody reads would stall a talkative agent.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        if (!trustStore.isEmpty())
            env.insert(QStringLiteral("SSL_CERT_FILE"), trustStore);
        line.agent->process.setProcessEnvironment(env);
        line.agentLog = m_work.filePath(QStringLiteral("agent-%1.log").arg(++m_agentStarts));
        line.agent->process.setStandardOutputFile(line.agentLog);
        line.agent->process.start(
            QStringLiteral(YUNDO_NODE_BIN),
            {QStringLiteral("--backend"),
             backend.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(m_backendLink.port()) : backend,
             QStringLiteral("--node-id"), line.name, QStringLiteral("--node-key-file"), line.keyFile,
             QStringLiteral("--core-api"), QStringLiteral("127.0.0.1:%1").arg(line.apiPort.port()),
             QStringLiteral("--inbound-tag"), QStringLiteral("line-in=") + line.protocol,
             QStringLiteral("--state-dir"), m_work.filePath(QStringLiteral("state-") + line.name),
             QStringLiteral("--interval"), QStringLiteral("1")});
    }

    QString agentLog(const LineServer &line)
    {
        QFile file(line.agentLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The account's own global-mode configuration for the line, run by a client core on 10808.
    bool startClient(TiedChild &client, const LineServer &line, const QString &token)
    {
        if (StandInProbe::portOpen(10808))
            return false; // someone else holds the product's port
        return startClientOn(client, line, token, {});
    }

    // The same configuration with its local ports moved to the held ones
    // (SOCKS first, then the statistics API), for a second client beside the first.
    bool startClientOn(TiedChild &client, const LineServer &line, const QString &token,
                       const QList<quint16> &ports)
    {
        const HttpResult reply = m_server->get("/ssr-line/v2rayConfig/" + QByteArray::number(line.id) + "/2", token);
        if (reply.code() != 200)
            return false;
        QJsonObject config = QJsonDocument::fromJson(reply.data().toString().toUtf8()).object();
        if (!ports.isEmpty()) {
            QJsonArray inbounds = config.value("inbounds").toArray();
            for (int i = 0; i < inbounds.size() && i < ports.size(); ++i) {
                QJsonObject inbound = inbounds[i].toObject();
                inbound.insert("port", ports[i]);
                inbounds[i] = inbound;
            }
            config.insert("inbounds", inbounds);
        }
        const QString file = m_work.filePath(QStringLiteral("client-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
        if (!writeFile(file, QJsonDocument(config).toJson()))
            return false;
        client.process.start(kCore, {QStringLiteral("-config"), file});
        return StandInProbe::portOpensWithin(ports.isEmpty() ? 10808 : ports.first(), 10000);
    }

    // One fetch of the page through the client's SOCKS port; the bytes that came.
    QByteArray fetchThroughClient(quint16 socksPort = 10808)
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("5"),
                    QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(socksPort),
                    m_page.baseUrl(QStringLiteral("/page"))});
        // The page is served by this process's event loop: wait inside it.
        QElapsedTimer timer;
        timer.start();
        while (curl.state() != QProcess::NotRunning && timer.elapsed() < 10000)
            QTest::qWait(20);
        return curl.readAllStandardOutput();
    }

    // Fetches until the whole page comes through, for up to the timeout. Not
    // QTRY_VERIFY: that may evaluate its expression again after success.
    bool pageComesThrough(int timeoutMs, quint16 socksPort = 10808)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            if (fetchThroughClient(socksPort).size() == 1 << 20)
                return true;
            QTest::qWait(200);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    // Fetches until nothing comes through any more.
    bool pageStopsComing(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            if (fetchThroughClient().isEmpty())
                return true;
            QTest::qWait(200);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    qint64 reportedBytes(const QString &email)
    {
        return m_server
            ->sqlValue(QStringLiteral("SELECT COALESCE(SUM(uplink + downlink), 0) FROM traffic WHERE user_id = ?"),
                       {accountId(email)})
            .toLongLong();
    }

    // The line's userCount as the account's line list shows it.
    int userCount(const QString &token, int lineId)
    {
        for (const QJsonValue &entry : m_server->get("/ssr-line/lines", token).data().toArray()) {
            if (entry.toObject().value("id").toInt() == lineId)
                return entry.toObject().value("userCount").toInt();
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(kCore), "the proxy core is not installed");
        QJsonArray lines;
        int id = 0;
        const std::pair<QString, QString> named[] = {
            {"vmess", "vmess"}, {"vless", "vless"}, {"trojan", "trojan"}, {"tls", "vmess"}};
        for (const auto &[name, protocol] : named) {
            auto server = std::make_unique<LineServer>();
            server->id = ++id;
            server->name = name;
            server->protocol = protocol;
            QJsonObject line{{"id", server->id}, {"lineName", name}, {"lineRegion", "loopback"},
                             {"address", "127.0.0.1"}, {"port", server->port.port()}, {"protocol", protocol}};
            line.insert(protocol == QLatin1String("trojan") ? "password" : "uuid",
                        QUuid::createUuid().toString(QUuid::WithoutBraces));
            lines.append(line);
            m_lines[name] = std::move(server);
        }
        const QString seed = m_work.filePath(QStringLiteral("seed.json"));
        QVERIFY(writeFile(seed, QJsonDocument(QJsonObject{{"lines", lines}}).toJson()));
        m_server = std::make_unique<ServerProcess>(seed);
        QVERIFY(m_server->start());
        QVERIFY(m_backendLink.listen(m_server->port()));

        // The line servers as written for agents, before any account exists.
        constexpr int kApiBase = 20000;
        QCOMPARE(m_server->runTool({QStringLiteral("--write-line-servers"), m_work.filePath(QStringLiteral("lines")),
                                    QStringLiteral("--line-api-port"), QString::number(kApiBase)}),
                 0);
        for (auto &[name, server] : m_lines) {
            QVERIFY(addNode(*server, name));

            // The API where the written file puts it, moved to a port this suite holds.
            QFile written(m_work.filePath(QStringLiteral("lines/line-%1.json").arg(server->id)));
            QVERIFY(written.open(QIODevice::ReadOnly));
            QByteArray config = written.readAll();
            const QByteArray apiPort = "\"port\": " + QByteArray::number(kApiBase + server->id);
            QVERIFY2(config.contains(apiPort), config.constData());
            config.replace(apiPort, "\"port\": " + QByteArray::number(server->apiPort.port()));
            server->config = m_work.filePath(QStringLiteral("line-%1.json").arg(server->id));
            QVERIFY(writeFile(server->config, config));
            QVERIFY(startLineCore(*server));
            // The TLS line's agents start in their own test.
            if (name != QLatin1String("tls"))
                startAgent(*server);
        }

        QVERIFY(m_page.listen());
        m_page.setReply({200, QByteArray(1 << 20, 'x'), "application/octet-stream"});
    }

    void cleanupTestCase()
    {
        m_lines.clear();
        m_server.reset();
    }

    // An account made after the line's core started gets in within a round,
    // and the mebibyte it fetched reaches its traffic in the backend.
    void newAccountConnectsAndItsTrafficIsReported_data()
    {
        QTest::addColumn<QString>("protocol");
        for (const char *protocol : {"vmess", "vless", "trojan"})
            QTest::newRow(protocol) << QString::fromLatin1(protocol);
    }

    void newAccountConnectsAndItsTrafficIsReported()
    {
        QFETCH(QString, protocol);
        const QString email = protocol + QStringLiteral("-newcomer@example.com");
        const QString token = signUp(email);
        QVERIFY(!token.isEmpty());
        TiedChild client;
        QVERIFY(startClient(client, line(protocol), token));
        QVERIFY2(pageComesThrough(15000), qPrintable(agentLog(line(protocol))));

        QTRY_VERIFY_WITH_TIMEOUT(reportedBytes(email) >= 1 << 20, 10000);
        // Counted once, within the page's headers and the handshakes.
        QTest::qWait(2500);
        const qint64 bytes = reportedBytes(email);
        QVERIFY2(bytes < (1 << 20) + 64 * 1024, qPrintable(QString::number(bytes)));
    }

    // While an account moves bytes through a line, the line's card counts
    // one user; once it stops, none. The upload is paced by curl itself, so
    // no buffer along the way can let the line finish early.
    void userCountShowsTheConnectedAccount()
    {
        const QString token = signUp(QStringLiteral("counted@example.com"));
        QVERIFY(!token.isEmpty());
        const int lineId = line("trojan").id;
        QCOMPARE(userCount(token, lineId), 0);
        TiedChild client;
        QVERIFY(startClient(client, line("trojan"), token));
        QVERIFY2(pageComesThrough(15000), qPrintable(agentLog(line("trojan"))));

        const QString upload = m_work.filePath(QStringLiteral("upload.bin"));
        QVERIFY(writeFile(upload, QByteArray(1 << 20, 'u')));
        TiedChild transfer;
        transfer.process.start(QStringLiteral("curl"),
                               {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("40"),
                                QStringLiteral("--limit-rate"), QStringLiteral("96k"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                                QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:10808"),
                                QStringLiteral("--data-binary"), QLatin1Char('@') + upload, m_page.baseUrl(QStringLiteral("/upload"))});
        QTRY_COMPARE_WITH_TIMEOUT(userCount(token, lineId), 1, 5000);
        // Not one passing report: it holds while the upload goes on (about 11 s).
        QTest::qWait(3000);
        QCOMPARE(transfer.process.state(), QProcess::Running);
        QCOMPARE(userCount(token, lineId), 1);

        QTRY_VERIFY_WITH_TIMEOUT(transfer.process.state() == QProcess::NotRunning, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(userCount(token, lineId), 0, 5000);
    }

    // Through the shipped nginx front over TLS: an agent that trusts the
    // front's CA (SSL_CERT_FILE) fetches the list and reports; a front whose
    // certificate comes from another CA is refused before the node's key
    // leaves, and the agent says why. Each row a node of its own on a core
    // started afresh from its file.
    void agentReachesTheBackendThroughTheTlsFront_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the front's CA trusted") << true;
        QTest::newRow("the front's certificate from another CA") << false;
    }

    void agentReachesTheBackendThroughTheTlsFront()
    {
        QFETCH(bool, trusted);
        QVERIFY2(!NginxTlsFront::program().isEmpty(), "nginx is not installed (scripts/setup-deps installs it)");
        QVERIFY2(m_certs.isValid(), qPrintable(m_certs.errorText()));
        TestCertificates otherCa;
        const TestCertificates::Issued issued = (trusted ? m_certs : otherCa).issue(QStringLiteral("localhost"));
        QVERIFY2(issued.isValid(), qPrintable(m_certs.errorText() + otherCa.errorText()));
        NginxTlsFront front;
        QVERIFY2(front.start({QStringLiteral("localhost"), issued.certificate, issued.key, m_server->port()}),
                 qPrintable(front.errorText()));

        LineServer &tls = line("tls");
        const QString nodeId = trusted ? QStringLiteral("tls-trusted") : QStringLiteral("tls-other");
        QVERIFY(addNode(tls, nodeId));
        const QString email = nodeId + QStringLiteral("@example.com");
        const QString token = signUp(email);
        QVERIFY(!token.isEmpty());
        QVERIFY(startLineCore(tls));
        startAgent(tls, QStringLiteral("https://localhost:%1").arg(front.clientPort()), m_certs.caCertificate());
        HeldLoopbackPort socks;
        HeldLoopbackPort stats;
        TiedChild client;
        QVERIFY(startClientOn(client, tls, token, {socks.port(), stats.port()}));
        const auto reportedAt = [&] {
            return m_server->sqlValue(QStringLiteral("SELECT report_at FROM nodes WHERE id = ?"), {nodeId}).toLongLong();
        };

        if (trusted) {
            QVERIFY2(pageComesThrough(15000, socks.port()), qPrintable(agentLog(tls)));
            QTRY_VERIFY_WITH_TIMEOUT(reportedBytes(email) >= 1 << 20, 10000);
            QVERIFY(reportedAt() > 0);
            const QString requests = front.accessLog().join(QLatin1Char('\n'));
            QVERIFY2(requests.contains(QStringLiteral("/ssr/node/users")) && requests.contains(QStringLiteral("/ssr/node/report")),
                     qPrintable(requests));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(agentLog(tls).contains(QStringLiteral("TLS certificate is not trusted")),
                                      qPrintable(agentLog(tls)), 15000);
            QVERIFY(fetchThroughClient(socks.port()).isEmpty());
            QCOMPARE(reportedAt(), 0);
            QVERIFY2(front.accessLog().isEmpty(), qPrintable(front.accessLog().join(QLatin1Char('\n'))));
        }
        tls.agent.reset();
    }

    // An account whose time is ended is refused by the line within a round or
    // two, while another account's transfer on the same line goes on.
    void endedAccountIsCutOff()
    {
        const QString staying = signUp(QStringLiteral("staying@example.com"));
        const QString leaving = signUp(QStringLiteral("leaving@example.com"));
        TiedChild client;
        QVERIFY(startClient(client, line("vmess"), leaving));
        QVERIFY2(pageComesThrough(15000), qPrintable(agentLog(line("vmess"))));

        // The other account's slow download, open across the cut: large
        // enough that the cores' buffers cannot hold what curl has not read.
        constexpr int kLargePage = 16 << 20;
        m_page.setReply({200, QByteArray(kLargePage, 'y'), "application/octet-stream"});
        const auto restorePage = qScopeGuard([this] {
            m_page.setReply({200, QByteArray(1 << 20, 'x'), "application/octet-stream"});
        });
        HeldLoopbackPort socks;
        HeldLoopbackPort stats;
        TiedChild other;
        QVERIFY(startClientOn(other, line("vmess"), staying, {socks.port(), stats.port()}));
        TiedChild transfer;
        transfer.process.setProcessChannelMode(QProcess::SeparateChannels);
        transfer.process.start(QStringLiteral("curl"),
                               {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"), QStringLiteral("80"),
                                QStringLiteral("--limit-rate"), QStringLiteral("512k"), QStringLiteral("--socks5-hostname"),
                                QStringLiteral("127.0.0.1:%1").arg(socks.port()), m_page.baseUrl(QStringLiteral("/page"))});
        QTest::qWait(1000);

        QCOMPARE(m_server->runTool({QStringLiteral("--end-account-time"), QStringLiteral("leaving@example.com")}), 0);
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        QVERIFY(pageStopsComing(10000));
        QVERIFY(sinceEnd.elapsed() < 8000);
        // The download spans the cut (about 32 s at this rate).
        QCOMPARE(transfer.process.state(), QProcess::Running);
        // Not a passing failure: it stays out.
        QTest::qWait(2000);
        QVERIFY(fetchThroughClient().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(transfer.process.state() == QProcess::NotRunning, 50000);
        QCOMPARE(transfer.process.readAllStandardOutput().size(), kLargePage);
    }

    // Cut off from the backend, the agent keeps serving its last list and
    // holds the traffic it reads; once the backend is back the held bytes
    // arrive, counted once.
    void heldTrafficIsReportedOnceTheBackendIsBack()
    {
        const QString email = QStringLiteral("held@example.com");
        const QString token = signUp(email);
        TiedChild client;
        QVERIFY(startClient(client, line("vless"), token));
        QVERIFY(pageComesThrough(15000));
        QTRY_VERIFY_WITH_TIMEOUT(reportedBytes(email) >= 1 << 20, 10000);
        QTest::qWait(2500);
        const qint64 before = reportedBytes(email);

        m_backendLink.setUp(false);
        QTest::qWait(2500);
        QCOMPARE(fetchThroughClient().size(), 1 << 20);
        // Two more failed rounds: the second at least started after the
        // fetch, so the agent read its bytes from the core and now holds them.
        const auto failedReports = [this] { return agentLog(line("vless")).count(QStringLiteral("kept for later")); };
        const qsizetype failedBefore = failedReports();
        QTRY_VERIFY_WITH_TIMEOUT(failedReports() >= failedBefore + 2, 30000);
        QCOMPARE(reportedBytes(email), before);

        m_backendLink.setUp(true);
        // Rounds back off while the backend is away: the next may be seconds off.
        QTRY_VERIFY_WITH_TIMEOUT(reportedBytes(email) >= before + (1 << 20), 30000);
        QTest::qWait(3000);
        const qint64 added = reportedBytes(email) - before;
        QVERIFY2(added < (1 << 20) + 64 * 1024, qPrintable(QString::number(added)));
    }

    // With the backend away, an agent restarted beside a restarted core puts
    // back the users of its last list from disk.
    void restartedAgentRestoresUsersFromDiskWhileBackendIsAway()
    {
        const QString token = signUp(QStringLiteral("remembered@example.com"));
        TiedChild client;
        QVERIFY(startClient(client, line("vmess"), token));
        QVERIFY2(pageComesThrough(15000), qPrintable(agentLog(line("vmess"))));

        line("vmess").agent.reset();
        m_server->stop();
        // The core again from its file, which predates the account.
        QVERIFY(startLineCore(line("vmess")));
        QVERIFY(fetchThroughClient().isEmpty());

        startAgent(line("vmess"));
        QVERIFY2(pageComesThrough(15000), qPrintable(agentLog(line("vmess"))));
        const QString log = agentLog(line("vmess"));
        QVERIFY2(log.contains(QStringLiteral("serving the last one")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestNodeAgent)
#include "tst_node_agent.moc"
