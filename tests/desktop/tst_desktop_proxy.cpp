// The desktops' own proxy settings, in a desktop session of the suite's own:
// GNOME's GSettings through the real dconf, read back with gsettings and
// dconf as GNOME's programs read them; KDE's kioslaverc read back with
// kreadconfig5, and the reload signal heard on the bus as a KDE program hears it.
// What a setting held comes back exactly, key by key, for the keys that
// still hold what the client wrote.
#include "ConsoleCapture.h"
#include "DesktopSession.h"
#include "WaitForResult.h"

#include "tunnel/SystemProxyChoice.h"
#include "tunnel/LocalProxy.h"
#include "tunnel/proxy/DesktopSystemProxy.h"
#include "tunnel/proxy/GnomeProxySetting.h"
#include "tunnel/proxy/KdeProxySetting.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLockFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

using Kind = SystemProxyChoice::Kind;

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");

// One gsettings assignment: schema, key, value.
using Assignments = QList<QStringList>;

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// KIO's reload signal as a running KDE program hears it: subscribed to on a
// connection of its own to the session bus.
class KioReloads : public QObject
{
    Q_OBJECT

public:
    ~KioReloads() override { QDBusConnection::disconnectFromBus(kName); }

    // True once the bus has the subscription: it answers a call made after it.
    bool listen()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName);
        if (!bus.connect(QString(), QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                         QStringLiteral("reparseSlaveConfiguration"), this, SLOT(onReparse(QString))))
            return false;
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        return bus.call(ping).type() == QDBusMessage::ReplyMessage;
    }

    int count = 0;

private Q_SLOTS:
    void onReparse(const QString &) { ++count; }

private:
    static inline const QString kName = QStringLiteral("kio-reloads");
};

class TestDesktopProxy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    DesktopSession m_session;
    // The bus and dconf-service run with another runtime folder than this
    // process: every cached read of GSettings here lags behind.
    const bool m_busElsewhere = qEnvironmentVariableIsSet("YUNDO_TEST_BUS_ELSEWHERE");
    int m_case = 0;

    static std::unique_ptr<DesktopSystemProxy> gnome()
    {
        auto setting = GnomeProxySetting::open();
        return setting ? std::make_unique<DesktopSystemProxy>(std::move(setting), localProxy()) : nullptr;
    }

    // Everything a GNOME program reads about the proxy, key by key.
    static QStringList gnomeReads()
    {
        QStringList reads;
        for (const QString &key : {QStringLiteral("mode"), QStringLiteral("autoconfig-url")})
            reads << gsettingsLine(kProxy, key);
        for (const QString &key : {QStringLiteral("host"), QStringLiteral("port")}) {
            reads << gsettingsLine(kSocks, key) << gsettingsLine(kHttp, key);
        }
        return reads;
    }

    static QString gsettingsLine(const QString &schema, const QString &key)
    {
        return schema + QLatin1Char(' ') + key + QLatin1Char('=') + DesktopSession::gsettings(schema, key);
    }

    // What the user has set, as dconf keeps it (keys at their defaults absent).
    static QString dconfDump()
    {
        return DesktopSession::run(QStringLiteral("dconf"), {QStringLiteral("dump"), QStringLiteral("/system/proxy/")});
    }

    QString kdeConfigHome() const { return m_dir.filePath(QStringLiteral("kde-%1").arg(m_case)); }

    QString kreadconfig(const QString &key) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), kdeConfigHome());
        return DesktopSession::run(QStringLiteral("kreadconfig5"),
                                   {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                                    QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key},
                                   nullptr, env);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString busRuntime = m_busElsewhere ? m_dir.filePath(QStringLiteral("bus-run")) : QString();
        QVERIFY2(m_session.start(m_dir.filePath(QStringLiteral("session")), "GNOME", busRuntime),
                 "no private D-Bus session");
    }

    void init()
    {
        ++m_case;
        QVERIFY(DesktopSession::resetProxySettings());
    }

    void theProxyIsChosenByDesktop_data()
    {
        QTest::addColumn<QString>("explicitChoice");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("GNOME") << "" << "GNOME" << Kind::Gnome;
        QTest::newRow("Ubuntu's GNOME") << "" << "ubuntu:GNOME" << Kind::Gnome;
        QTest::newRow("Cinnamon") << "" << "X-Cinnamon" << Kind::Gnome;
        QTest::newRow("Budgie") << "" << "Budgie:GNOME" << Kind::Gnome;
        QTest::newRow("Pantheon") << "" << "Pantheon" << Kind::Gnome;
        QTest::newRow("Unity") << "" << "Unity" << Kind::Gnome;
        QTest::newRow("KDE Plasma") << "" << "KDE" << Kind::Kde;
        QTest::newRow("XFCE") << "" << "XFCE" << Kind::Manual;
        QTest::newRow("sway") << "" << "sway" << Kind::Manual;
        QTest::newRow("no desktop session") << "" << "" << Kind::Manual;
        QTest::newRow("the stand-in, chosen explicitly") << "networksetup" << "GNOME" << Kind::Networksetup;
        QTest::newRow("KDE, chosen explicitly") << "kde" << "" << Kind::Kde;
        QTest::newRow("an unknown choice") << "windows" << "KDE" << Kind::Kde;
    }

    void theProxyIsChosenByDesktop()
    {
        QFETCH(QString, explicitChoice);
        QFETCH(QString, desktop);
        QFETCH(Kind, kind);
        QCOMPARE(SystemProxyChoice::choose(explicitChoice, desktop), kind);
    }

    void gnomeSettingIsPointedAtTheCoreAndPutBack_data()
    {
        QTest::addColumn<Assignments>("before");
        QTest::newRow("all at their defaults") << Assignments{};
        QTest::newRow("automatic, with a PAC address")
            << Assignments{{kProxy, "mode", "'auto'"}, {kProxy, "autoconfig-url", "'http://wpad.corp/proxy.pac'"}};
        QTest::newRow("a company's SOCKS and web proxies")
            << Assignments{{kProxy, "mode", "'manual'"}, {kSocks, "host", "'socks.corp'"}, {kSocks, "port", "1080"},
                           {kHttp, "host", "'web.corp'"}, {kHttp, "port", "3128"}};
        QTest::newRow("none, said so explicitly") << Assignments{{kProxy, "mode", "'none'"}};
    }

    void gnomeSettingIsPointedAtTheCoreAndPutBack()
    {
        QFETCH(Assignments, before);
        for (const QStringList &assignment : before)
            QVERIFY(DesktopSession::gsettingsSet(assignment[0], assignment[1], assignment[2]));
        const QStringList reads = gnomeReads();
        const QString dump = dconfDump();

        auto proxy = gnome();
        QVERIFY2(proxy, "GNOME's proxy schema or dconf is missing");
        const QStringList services = waitForResult(proxy->list()).value();
        QCOMPARE(services, QStringList{kProxy});
        QCoro::waitFor(proxy->snapshot());
        QVERIFY(QCoro::waitFor(proxy->enable(services)));
        QCOMPARE(DesktopSession::gsettings(kProxy, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(DesktopSession::gsettings(kSocks, "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(DesktopSession::gsettings(kSocks, "port"), QStringLiteral("10808"));
        // The keys the client does not change are the user's.
        QCOMPARE(gsettingsLine(kProxy, "autoconfig-url"), reads[1]);
        QCOMPARE(gsettingsLine(kHttp, "host"), reads[3]);
        QVERIFY(waitForResult(proxy->verify(kProxy)).value());

        QVERIFY(QCoro::waitFor(proxy->disableAll()));
        QCoro::waitFor(proxy->reset());
        QCOMPARE(gnomeReads(), reads);
        // Keys that were at their defaults are back at them, not set to
        // the same values.
        QCOMPARE(dconfDump(), dump);
        QVERIFY(!waitForResult(proxy->verify(kProxy)).value());
    }

    // A key the user changed while connected keeps the user's value; the
    // keys still holding ours go back. With nothing recorded, a setting left
    // pointing at the core goes back to the defaults, and a user's own
    // manual mode (the same value as ours) is not touched.
    void gnomeSettingChangedMeanwhileIsLeftAlone()
    {
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "mode", "'auto'"));
        auto proxy = gnome();
        QVERIFY(proxy);
        QCoro::waitFor(proxy->snapshot());
        QVERIFY(QCoro::waitFor(proxy->enable({kProxy})));
        QVERIFY(DesktopSession::gsettingsSet(kSocks, "port", "1080"));
        QVERIFY(QCoro::waitFor(proxy->disableAll()));
        QCOMPARE(DesktopSession::gsettings(kProxy, "mode"), QStringLiteral("'auto'"));
        QCOMPARE(DesktopSession::gsettings(kSocks, "port"), QStringLiteral("1080"));
        QCOMPARE(DesktopSession::dconfRead(QStringLiteral("/system/proxy/socks/host")), QString());

        QVERIFY(DesktopSession::resetProxySettings());
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "mode", "'manual'"));
        QVERIFY(DesktopSession::gsettingsSet(kSocks, "host", "'socks.corp'"));
        const QString own = dconfDump();
        QVERIFY(QCoro::waitFor(gnome()->disableAll()));
        QCOMPARE(dconfDump(), own);

        QVERIFY(DesktopSession::resetProxySettings());
        auto unrecorded = gnome();
        QVERIFY(QCoro::waitFor(unrecorded->enable({kProxy})));
        QVERIFY(QCoro::waitFor(unrecorded->disableAll()));
        QCOMPARE(dconfDump(), QString());
    }

    // Once the client has written, it says when its runtime folder is not
    // the one dconf-service marks changes in, and only then.
    void runtimeFolderOtherThanDconfsIsWarned()
    {
        auto proxy = gnome();
        QVERIFY(proxy);
        ConsoleCapture console;
        QCoro::waitFor(proxy->snapshot());
        QVERIFY(QCoro::waitFor(proxy->enable({kProxy})));
        QCOMPARE(console.text().contains(QStringLiteral("与 dconf 服务的运行目录")), m_busElsewhere);
        QVERIFY(QCoro::waitFor(proxy->disableAll()));
        QCOMPARE(dconfDump(), QString());
    }

    // Without a loadable GNOME module (missing, or not a library) the GNOME
    // driver says so and falls back to the manual proxy: nothing is
    // written, the user's setting stays as it was.
    void gnomeModuleNotLoadedLeavesTheSettingAlone_data()
    {
        QTest::addColumn<QByteArray>("moduleBytes");
        QTest::newRow("no module") << QByteArray();
        QTest::newRow("not a library") << QByteArray("not an ELF file\n");
    }

    void gnomeModuleNotLoadedLeavesTheSettingAlone()
    {
        QFETCH(QByteArray, moduleBytes);
        const QString folder = m_dir.filePath(QStringLiteral("module-%1").arg(m_case));
        QVERIFY(QDir().mkpath(folder));
        const QString beside = GnomeProxySetting::modulePath();
        GnomeProxySetting::setModuleDirectoryForTesting(folder);
        const auto restore = qScopeGuard([] { GnomeProxySetting::setModuleDirectoryForTesting({}); });
        if (!moduleBytes.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(GnomeProxySetting::modulePath()).path()));
            QVERIFY(writeBytes(GnomeProxySetting::modulePath(), moduleBytes));
        }
        QVERIFY(GnomeProxySetting::modulePath() != beside);
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "mode", "'auto'"));
        const QString dump = dconfDump();

        ConsoleCapture console;
        auto proxy = SystemProxyChoice::create(Kind::Gnome, localProxy());
        QVERIFY(!proxy->canSet());
        QVERIFY(!QCoro::waitFor(proxy->enable({kProxy})));
        QVERIFY(QCoro::waitFor(proxy->disableAll()));
        QCOMPARE(dconfDump(), dump);
        QVERIFY2(console.text().contains(QStringLiteral("GNOME 代理设置的模块无法加载")), qPrintable(console.text()));
        QVERIFY(console.text().contains(QStringLiteral("请手动设置代理")));

        // The module beside the executable is found again.
        GnomeProxySetting::setModuleDirectoryForTesting({});
        QVERIFY(GnomeProxySetting::open());
    }

    void kdeSettingIsPointedAtTheCoreAndPutBack_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typeBefore");
        QTest::newRow("no kioslaverc") << QString() << QString();
        QTest::newRow("a PAC script beside other groups")
            << QStringLiteral("[Cache]\nMaxCacheSize=51200\n\n[Proxy Settings]\nProxy Config Script=http://wpad.corp/proxy.pac\n"
                              "ProxyType=2\nhttpProxy=http://web.corp 3128\n\n[UserAgent]\nSendLanguageSettings=true\n")
            << QStringLiteral("2");
        QTest::newRow("a company's SOCKS proxy")
            << QStringLiteral("[Proxy Settings]\nProxyType=1\nsocksProxy=socks://socks.corp 1080\n") << QStringLiteral("1");
        QTest::newRow("no proxy group yet") << QStringLiteral("[Cookie Policy]\nCookieGlobalAdvice=Accept\n") << QString();
    }

    void kdeSettingIsPointedAtTheCoreAndPutBack()
    {
        QFETCH(QString, before);
        QFETCH(QString, typeBefore);
        const QString file = kdeConfigHome() + QStringLiteral("/kioslaverc");
        QVERIFY(QDir().mkpath(kdeConfigHome()));
        if (!before.isNull()) {
            QFile seed(file);
            QVERIFY(seed.open(QIODevice::WriteOnly));
            seed.write(before.toUtf8());
        }
        KioReloads reloads;
        QVERIFY(reloads.listen());

        DesktopSystemProxy proxy(std::make_unique<KdeProxySetting>(file), localProxy());
        QCoro::waitFor(proxy.snapshot());
        QVERIFY(QCoro::waitFor(proxy.enable({QStringLiteral("kioslaverc")})));
        QCOMPARE(kreadconfig(QStringLiteral("ProxyType")), QStringLiteral("1"));
        QCOMPARE(kreadconfig(QStringLiteral("socksProxy")), QStringLiteral("socks://127.0.0.1 10808"));
        if (before.contains(QStringLiteral("Proxy Config Script")))
            QCOMPARE(kreadconfig(QStringLiteral("Proxy Config Script")), QStringLiteral("http://wpad.corp/proxy.pac"));
        QTRY_COMPARE_WITH_TIMEOUT(reloads.count, 1, 5000);

        QVERIFY(QCoro::waitFor(proxy.disableAll()));
        QCOMPARE(kreadconfig(QStringLiteral("ProxyType")), typeBefore);
        QCOMPARE(readFile(file), before.isNull() ? QString() : before);
        QTRY_COMPARE_WITH_TIMEOUT(reloads.count, 2, 5000);
    }

    void kdeSettingChangedMeanwhileIsLeftAlone()
    {
        const QString file = kdeConfigHome() + QStringLiteral("/kioslaverc");
        DesktopSystemProxy proxy(std::make_unique<KdeProxySetting>(file), localProxy());
        QCoro::waitFor(proxy.snapshot());
        QVERIFY(QCoro::waitFor(proxy.enable({QStringLiteral("kioslaverc")})));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), kdeConfigHome());
        int code = -1;
        DesktopSession::run(QStringLiteral("kwriteconfig5"),
                            {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                             QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QStringLiteral("ProxyType"),
                             QStringLiteral("3")},
                            &code, env);
        QCOMPARE(code, 0);
        QVERIFY(QCoro::waitFor(proxy.disableAll()));
        QCOMPARE(kreadconfig(QStringLiteral("ProxyType")), QStringLiteral("3"));
        QCOMPARE(kreadconfig(QStringLiteral("socksProxy")), QString());
    }

    // What KIO reads back from a line KConfig wrote with its escapes and
    // spacing: the values are kept, and written back they leave the file
    // as it stood.
    void kdeValuesAreReadAsKConfigWritesThem()
    {
        const QByteArray text("[Proxy Settings]\n ProxyType = 4\nsocksProxy=\\ssocks://a 1\n");
        const ProxySnapshot values = KdeProxySetting::valuesIn(text, {QStringLiteral("ProxyType"), QStringLiteral("socksProxy")});
        QCOMPARE(values.value(QStringLiteral("ProxyType")), std::optional<QString>(QStringLiteral("4")));
        QCOMPARE(values.value(QStringLiteral("socksProxy")), std::optional<QString>(QStringLiteral("\\ssocks://a 1")));
        QCOMPARE(KdeProxySetting::withValues(text, values), text);
    }

    // The file is edited as bytes: pointed at the core, only the lines of
    // our two keys differ from what was there (the whole file is compared
    // with the expected one); put back, the file is byte for byte the one
    // before, whatever its encoding, line ends or last line.
    void kdeFileKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *name : {"latin1", "crlf", "no-final-newline", "no-group", "spaced-and-lookalikes"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void kdeFileKeepsEveryOtherByte()
    {
        QFETCH(QString, fixture);
        const QString fixtures = QStringLiteral(KIOSLAVERC_FIXTURES "/") + fixture;
        const QByteArray before = readBytes(fixtures + QStringLiteral(".before"));
        const QByteArray pointed = readBytes(fixtures + QStringLiteral(".set"));
        QVERIFY(!before.isEmpty() && !pointed.isEmpty());
        QVERIFY(QDir().mkpath(kdeConfigHome()));
        const QString file = kdeConfigHome() + QStringLiteral("/kioslaverc");
        QVERIFY(writeBytes(file, before));

        DesktopSystemProxy proxy(std::make_unique<KdeProxySetting>(file), localProxy());
        QCoro::waitFor(proxy.snapshot());
        QVERIFY(QCoro::waitFor(proxy.enable({QStringLiteral("kioslaverc")})));
        QCOMPARE(readBytes(file), pointed);
        QCOMPARE(kreadconfig(QStringLiteral("socksProxy")), QStringLiteral("socks://127.0.0.1 10808"));
        QVERIFY(waitForResult(proxy.verify(QStringLiteral("kioslaverc"))).value());

        QVERIFY(QCoro::waitFor(proxy.disableAll()));
        QCOMPARE(readBytes(file), before);
        QVERIFY(!QFile::exists(file + QStringLiteral(".lock")));
    }

    // A KDE program writing the file holds KConfig's lock: the change
    // waits for it, and fails rather than write unlocked; the file is
    // untouched. Once the lock is free, the change goes through.
    void kdeChangeIsMadeUnderKConfigsLock()
    {
        QVERIFY(QDir().mkpath(kdeConfigHome()));
        const QString file = kdeConfigHome() + QStringLiteral("/kioslaverc");
        const QByteArray before("[Proxy Settings]\nProxyType=0\n");
        QVERIFY(writeBytes(file, before));
        KdeProxySetting setting(file);
        KdeProxySetting::setLockWaitForTesting(300ms);

        QLockFile kconfig(file + QStringLiteral(".lock"));
        QVERIFY(kconfig.tryLock(0));
        const Result<> whileHeld = setting.write(setting.pointingAt(QStringLiteral("127.0.0.1"), 10808));
        QVERIFY(!whileHeld.ok());
        QCOMPARE(readBytes(file), before);

        kconfig.unlock();
        const Result<> afterwards = setting.write(setting.pointingAt(QStringLiteral("127.0.0.1"), 10808));
        KdeProxySetting::setLockWaitForTesting(2s);
        QVERIFY(afterwards.ok());
        QVERIFY(setting.pointsAt(QStringLiteral("127.0.0.1"), 10808));
    }
};

QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "tst_desktop_proxy.moc"
