// The whole road of a connection on loopback: the server hands out a global-mode
// configuration for each of its lines, the real core runs it on 127.0.0.1:10808,
// a second core serves the line, and a page is fetched through both.
#include "LoopbackHttpServer.h"
#include "ServerHarness.h"
#include "StandInProbe.h"
#include "TiedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>


namespace {

// The same binary plays both roles, line server and client, and the two processes differ only in
// the configuration passed to them.
const QString kCore = QStringLiteral("/usr/bin/v2ray");

} // namespace

// One server process and one login serve the whole suite, while each data row starts its own pair
// of cores. The rows run one after another because every client core needs the same local port
// 10808.
class TestServerTunnel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    std::unique_ptr<ServerProcess> m_server;
    // Taken from the login reply and sent when a row asks for its client configuration.
    QString m_token;
    // Both maps are keyed by protocol name, which is also the data row's value, so a row finds its
    // line without knowing the seeding order.
    QMap<QString, int> m_lineIds;
    QMap<QString, quint16> m_linePorts;
    // Held for the whole suite: each case's line server takes its port over.
    std::vector<std::unique_ptr<HeldLoopbackPort>> m_heldPorts;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in this slot makes QtTest skip all the rows, so a missing core shows up as one
        // clear message instead of four timeouts.
        QVERIFY2(QFile::exists(kCore), "the proxy core is not installed");
        // One line per protocol, each on a loopback port of its own.
        QJsonArray lines;
        int id = 0;
        for (const QString protocol : {"vmess", "vless", "trojan", "shadowsocks"}) {
            m_heldPorts.push_back(std::make_unique<HeldLoopbackPort>());
            const quint16 port = m_heldPorts.back()->port();
            // The id is raised before use, so vmess is 1, vless 2, trojan 3 and shadowsocks 4. The
            // map below stores that same value.
            QJsonObject line{{"id", ++id}, {"lineName", protocol}, {"lineRegion", "loopback"},
                             {"address", "127.0.0.1"}, {"port", port}, {"protocol", protocol}};
            // vmess and vless identify the client by UUID, the other two by a shared password.
            if (protocol == QLatin1String("vmess") || protocol == QLatin1String("vless"))
                line.insert("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
            else
                line.insert("password", QUuid::createUuid().toString(QUuid::Id128));
            if (protocol == QLatin1String("shadowsocks"))
                line.insert("method", QStringLiteral("chacha20-poly1305"));
            lines.append(line);
            m_lineIds.insert(protocol, id);
            m_linePorts.insert(protocol, port);
        }
        const QString seed = m_work.filePath(QStringLiteral("seed.json"));
        QFile file(seed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"lines", lines}}).toJson());
        // Closing flushes the buffered JSON, which must be on disk before another process opens
        // the path.
        file.close();

        m_server = std::make_unique<ServerProcess>(seed);
        QVERIFY(m_server->start());
        // The password goes in on standard input, ended by a newline. The account has to exist
        // before the login that follows.
        QCOMPARE(m_server->runTool({QStringLiteral("--add-user"), QStringLiteral("rider@example.com")}, "ride-pw\n"), 0);
        const HttpResult login = m_server->post("/ssr-user/login", {{"email", "rider@example.com"}, {"passWord", "ride-pw"}});
        QCOMPARE(login.code(), 200);
        m_token = login.data().toString();
    }

    // The server is stopped here, before the temporary directory holding its seed is removed with
    // the test object.
    void cleanupTestCase() { m_server.reset(); }

    void pageArrivesThroughTheLine_data()
    {
        QTest::addColumn<QString>("protocol");
        for (const char *p : {"vmess", "vless", "trojan", "shadowsocks"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    void pageArrivesThroughTheLine()
    {
        QFETCH(QString, protocol);
        QTemporaryDir dir;

        // The line's own server, as the demo starts it, with an access log to show what passed.
        QByteArray listing;
        QCOMPARE(m_server->runTool({QStringLiteral("--write-line-servers"), dir.filePath(QStringLiteral("lines"))},
                                   {}, &listing),
                 0);
        // The file name carries the line id: the trojan row reads lines/line-3.json.
        const QString lineFile = dir.filePath(QStringLiteral("lines/line-%1.json").arg(m_lineIds[protocol]));
        QVERIFY(listing.contains(lineFile.toUtf8()));
        QFile lineConfigFile(lineFile);
        QVERIFY(lineConfigFile.open(QIODevice::ReadOnly));
        QJsonObject lineConfig = QJsonDocument::fromJson(lineConfigFile.readAll()).object();
        const QString accessLog = dir.filePath(QStringLiteral("line-access.log"));
        // Inserting replaces any log section already there. Only the line server's configuration
        // gets this path, so the client core cannot write the entry checked at the end.
        lineConfig.insert("log", QJsonObject{{"access", accessLog}, {"loglevel", "warning"}});
        const QString patched = dir.filePath(QStringLiteral("line-server.json"));
        QFile out(patched);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(lineConfig).toJson());
        out.close();

        // As a local it is destroyed on every return, a failed check included, so a row does not
        // carry its core over to the next.
        TiedChild lineCore;
        lineCore.process.start(kCore, {QStringLiteral("-config"), patched});
        QVERIFY(StandInProbe::portOpensWithin(m_linePorts[protocol], 10000));

        // The client's side: the global-mode document exactly as served.
        const HttpResult reply = m_server->get("/ssr-line/v2rayConfig/" + QByteArray::number(m_lineIds[protocol]) + "/2",
                                               m_token);
        QCOMPARE(reply.code(), 200);
        const QString clientFile = dir.filePath(QStringLiteral("config.json"));
        QFile clientConfig(clientFile);
        QVERIFY(clientConfig.open(QIODevice::WriteOnly));
        // The reply's data is the configuration as a string, written without being parsed, so the
        // core judges the served text itself.
        clientConfig.write(reply.data().toString().toUtf8());
        clientConfig.close();

        // This must come before the client starts: another listener on the port would satisfy the
        // wait below and curl would talk to the wrong proxy.
        QVERIFY2(!StandInProbe::portOpen(10808), "127.0.0.1:10808 is already in use");
        TiedChild clientCore;
        clientCore.process.start(kCore, {QStringLiteral("-config"), clientFile});
        QVERIFY(StandInProbe::portOpensWithin(10808, 10000));

        LoopbackHttpServer page;
        QVERIFY(page.listen());
        page.setReply({200, "through the " + protocol.toUtf8() + " line", "text/plain"});

        TiedChild curl;
        // The body is compared byte for byte, so error output must not be mixed into it.
        curl.process.setProcessChannelMode(QProcess::SeparateChannels);
        curl.process.start(QStringLiteral("curl"),
                           {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("15"),
                            QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:10808"),
                            page.baseUrl(QStringLiteral("/page"))});
        // curl gives up after 15 seconds, inside this 20 second limit, so a stalled proxy normally
        // ends in the body comparison, whose message includes both cores' output.
        QTRY_VERIFY_WITH_TIMEOUT(curl.process.state() == QProcess::NotRunning, 20000);
        const QByteArray fetched = curl.process.readAllStandardOutput();
        QVERIFY2(fetched == "through the " + protocol.toUtf8() + " line",
                 qPrintable(QString::fromUtf8(clientCore.process.readAll() + lineCore.process.readAll())));
        QCOMPARE(page.requests().size(), 1);
        QCOMPARE(page.requests().first().target, QByteArray("/page"));

        // The line's server carried it.
        QFile log(accessLog);
        // The size of a file that does not exist yet is 0, so this also waits for the core to
        // create the log.
        QTRY_VERIFY_WITH_TIMEOUT(log.size() > 0, 5000);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The page's arrival alone would not prove the route, since a client core connecting
        // directly could fetch it too. The entry with the page's port shows the request passed
        // through the line server.
        QVERIFY(log.readAll().contains("accepted tcp:127.0.0.1:" + QByteArray::number(page.port())));
    }
};

QTEST_GUILESS_MAIN(TestServerTunnel)
#include "tst_server_tunnel.moc"
