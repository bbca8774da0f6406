// GNOME's proxy setting as a browser meets it, in a desktop session of the
// suite's own (private D-Bus, dconf, XDG_CURRENT_DESKTOP=GNOME): the real
// backend, a real line server, the windowless client with the real core,
// and Debian's Chromium, headless and left on "use system proxy settings".
// A page whose host name only the line server resolves loads while
// connected and fails after; the user's earlier setting comes back, also
// at the next start after the client was killed.
#include "DesktopSession.h"
#include "HeadlessChromium.h"
#include "LoopbackHttpServer.h"
#include "ServerHarness.h"
#include "StandInProbe.h"
#include "TiedProcess.h"

#include "base/ProcessPath.h"
#include "tunnel/TunnelJournal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
const QString kLineCore = QStringLiteral("/usr/bin/v2ray");
const QString kTunnelOnlyHost = QStringLiteral("tunnel-only.test");
const QString kPac = QStringLiteral("'http://127.0.0.1:9/proxy.pac'");
const QByteArray kPage = "reached through the tunnel";

// The client and its probe clear the proxy setting on their way out.
constexpr int kClientGraceMs = 10000;

QString readAllOf(QProcess &process, const QByteArray &until, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!(out += process.readAllStandardOutput()).contains(until) && clock.elapsed() < timeoutMs
           && process.state() != QProcess::NotRunning) {
        QTest::qWait(50);
    }
    return QString::fromUtf8(out);
}

} // namespace

class TestDesktopBrowser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    DesktopSession m_session;
    std::unique_ptr<ServerProcess> m_backend;
    HeldLoopbackPort m_linePort; // the line server takes it over
    TiedChild m_lineServer;
    LoopbackHttpServer m_page;
    QString m_tokenFile;
    int m_case = 0;

    QString pageUrl() const { return QStringLiteral("http://%1:%2/page").arg(kTunnelOnlyHost).arg(m_page.port()); }

    // The windowless client, connected; stays in the list until the case ends.
    std::unique_ptr<TiedChild> connectedProbe()
    {
        auto probe = std::make_unique<TiedChild>(kClientGraceMs);
        probe->process.setProcessChannelMode(QProcess::SeparateChannels);
        probe->process.start(QStringLiteral(TUNNEL_PROBE),
                             {QStringLiteral("http://127.0.0.1:%1/ssr").arg(m_backend->port()),
                              m_dir.filePath(QStringLiteral("probe-%1.ini").arg(++m_case)), m_tokenFile});
        if (!probe->process.waitForStarted())
            return nullptr;
        if (readAllOf(probe->process, "connected", 30000).contains(QStringLiteral("connected")))
            return probe;
        qWarning().noquote() << "the probe did not connect:\n" + QString::fromUtf8(probe->process.readAllStandardError());
        return nullptr;
    }

    // Chromium, headless, on its default proxy setting, asked for the page.
    HeadlessChromium browse()
    {
        return HeadlessChromium::load(pageUrl(), m_dir.filePath(QStringLiteral("chromium-%1").arg(++m_case)));
    }

    // The browser ran and could not reach the page: it reported a network
    // error, and printed nothing of the page.
    void verifyUnreachable()
    {
        const HeadlessChromium run = browse();
        QVERIFY2(!run.networkError().isEmpty(), qPrintable(QStringLiteral("no network error reported:\n") + run.errors));
        QVERIFY(!run.dom.contains(kPage));
    }

    static void setAutomaticProxy()
    {
        QVERIFY(DesktopSession::resetProxySettings());
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "mode", "'auto'"));
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "autoconfig-url", kPac));
    }

    static bool pointsAtCore()
    {
        return DesktopSession::gsettings(kProxy, "mode") == QLatin1String("'manual'")
            && DesktopSession::gsettings(kSocks, "host") == QLatin1String("'127.0.0.1'")
            && DesktopSession::gsettings(kSocks, "port") == QLatin1String("10808");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                 "chromium is missing (scripts/setup-deps installs it)");
        QVERIFY2(m_session.start(m_dir.filePath(QStringLiteral("session"))), "no private D-Bus session");
        // The client's and the probe's core folder, shared so that a start
        // after a kill finds the core left behind.
        const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qputenv("QT_QPA_PLATFORM", "offscreen");

        // One line, served by a second core that alone knows the page's host.
        const quint16 linePort = m_linePort.port();
        const QJsonArray lines{QJsonObject{{"id", 7}, {"lineName", "香港"}, {"lineRegion", "演示线路"},
                                           {"tags", "演示"}, {"address", "127.0.0.1"}, {"port", linePort},
                                           {"protocol", "vmess"},
                                           {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)}}};
        QFile seed(m_dir.filePath(QStringLiteral("seed.json")));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(QJsonDocument(QJsonObject{{"lines", lines}}).toJson());
        seed.close();
        m_backend = std::make_unique<ServerProcess>(seed.fileName());
        QVERIFY2(m_backend->start(), "the reference backend did not start");
        QCOMPARE(m_backend->runTool({QStringLiteral("--add-user"), QStringLiteral("rider@example.com")}, "ride-pw-1\n"), 0);
        const HttpResult login =
            m_backend->post("/ssr-user/login", {{"email", "rider@example.com"}, {"passWord", "ride-pw-1"}});
        QCOMPARE(login.code(), 200);
        QFile token(m_tokenFile = m_dir.filePath(QStringLiteral("token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        token.write(login.data().toString().toUtf8());
        token.close();

        QByteArray listing;
        QCOMPARE(m_backend->runTool({QStringLiteral("--write-line-servers"), m_dir.filePath(QStringLiteral("lines"))}, {},
                                    &listing),
                 0);
        const QString lineConfig = QString::fromUtf8(listing.trimmed());
        QFile config(lineConfig);
        QVERIFY(config.open(QIODevice::ReadOnly));
        QJsonObject server = QJsonDocument::fromJson(config.readAll()).object();
        config.close();
        server.insert(QStringLiteral("dns"), QJsonObject{{"hosts", QJsonObject{{kTunnelOnlyHost, "127.0.0.1"}}}});
        QJsonArray outbounds = server.value(QStringLiteral("outbounds")).toArray();
        QJsonObject direct = outbounds.at(0).toObject();
        direct.insert(QStringLiteral("settings"), QJsonObject{{"domainStrategy", "UseIP"}});
        outbounds.replace(0, direct);
        server.insert(QStringLiteral("outbounds"), outbounds);
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QJsonDocument(server).toJson());
        config.close();
        m_lineServer.process.start(kLineCore, {QStringLiteral("-config"), lineConfig});
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::portOpen(linePort), 10000);

        QVERIFY(m_page.listen());
        m_page.setReply({200, kPage, "text/html"});
    }

    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::portOpen(10808), 10000);
    }

    void browserReachesTheTunnelOnlyPageWhileConnected()
    {
        setAutomaticProxy();
        verifyUnreachable(); // not without the tunnel
        if (QTest::currentTestFailed())
            return;

        const auto probe = connectedProbe();
        QVERIFY(probe);
        QVERIFY(pointsAtCore());
        QCOMPARE(DesktopSession::gsettings(kProxy, "autoconfig-url"), kPac);
        const HeadlessChromium connected = browse();
        QVERIFY2(connected.dom.contains(kPage), qPrintable(connected.errors));

        probe->process.write("disconnect\n");
        QVERIFY(readAllOf(probe->process, "disconnected", 20000).contains(QStringLiteral("disconnected")));
        QCOMPARE(DesktopSession::gsettings(kProxy, "mode"), QStringLiteral("'auto'"));
        QCOMPARE(DesktopSession::gsettings(kProxy, "autoconfig-url"), kPac);
        QCOMPARE(DesktopSession::dconfRead(QStringLiteral("/system/proxy/socks/host")), QString());
        QCOMPARE(DesktopSession::dconfRead(QStringLiteral("/system/proxy/socks/port")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::portOpen(10808), 10000);
        verifyUnreachable();
    }

    void killedWhileConnectedIsPutBackAtNextStart_data()
    {
        QTest::addColumn<QStringList>("meanwhile"); // schema, key, value set while the client lay dead
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("socksPort");
        QTest::addColumn<QString>("autoconfigUrl");
        QTest::newRow("nothing changed") << QStringList() << "'auto'" << "0" << kPac;
        QTest::newRow("the PAC address changed, still pointing at the core")
            << QStringList{kProxy, "autoconfig-url", "'http://wpad.corp/new.pac'"} << "'auto'" << "0"
            << "'http://wpad.corp/new.pac'";
        // The port is the user's now; the mode and host still held ours and go back.
        QTest::newRow("pointed at another SOCKS proxy") << QStringList{kSocks, "port", "1080"} << "'auto'" << "1080" << kPac;
    }

    void killedWhileConnectedIsPutBackAtNextStart()
    {
        QFETCH(QStringList, meanwhile);
        QFETCH(QString, mode);
        QFETCH(QString, socksPort);
        QFETCH(QString, autoconfigUrl);
        setAutomaticProxy();
        auto probe = connectedProbe();
        QVERIFY(probe);
        const auto journal = TunnelJournal::read();
        const TunnelRecord *record = journal ? &journal.value() : nullptr;
        QVERIFY(record);
        QCOMPARE(record->services, QStringList{kProxy});
        QCOMPARE(record->previous.value(QStringLiteral("mode")), std::optional<QString>(QStringLiteral("'auto'")));
        ::kill(static_cast<pid_t>(probe->process.processId()), SIGKILL);
        QVERIFY(probe->process.waitForFinished(10000));
        QVERIFY(pointsAtCore());
        if (!meanwhile.isEmpty())
            QVERIFY(DesktopSession::gsettingsSet(meanwhile[0], meanwhile[1], meanwhile[2]));

        TiedChild client(kClientGraceMs);
        client.process.start(QStringLiteral(YUNDO_CLIENT));
        QVERIFY(client.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(TunnelJournal::path()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::portOpen(10808), 10000); // the core left behind is ended
        QCOMPARE(DesktopSession::gsettings(kProxy, "mode"), mode);
        QCOMPARE(DesktopSession::gsettings(kSocks, "port"), socksPort);
        QCOMPARE(DesktopSession::gsettings(kProxy, "autoconfig-url"), autoconfigUrl);
        QCOMPARE(client.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDesktopBrowser)
#include "tst_desktop_browser.moc"
