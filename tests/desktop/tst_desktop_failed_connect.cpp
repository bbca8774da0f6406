// A connect that fails after it started changing GNOME's proxy setting, in a
// desktop session of the suite's own (private D-Bus, the real dconf): the
// connection controller with the scripted backend and the real core, the
// setting behind a thin layer that injects the fault. Whatever step failed,
// the setting ends exactly as it was (dconf dump), and Chromium on "use
// system proxy settings" loads a page directly.
#include "DesktopSession.h"
#include "HeadlessChromium.h"
#include "HomeTestBed.h"
#include "LoopbackHttpServer.h"

#include "home/MyHomePageState.h"
#include "tunnel/TunnelJournal.h"
#include "tunnel/TunnelRecovery.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "tunnel/LocalProxy.h"
#include "tunnel/proxy/DesktopSystemProxy.h"
#include "tunnel/proxy/GnomeProxySetting.h"

#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
const QByteArray kPage = "reached directly";
const QString kPageHost = QStringLiteral("direct-page.test");

enum class Fault {
    None,
    HalfWrite,    // the mode's write fails after the SOCKS address took
    Disagrees,    // the read-back right after the write says the setting is not ours
    KilledAtCheck // the client dies once it has written, before it reads back
};

// What the faulty setting saw at the "kill". The test holds it, not the
// setting: the setting belongs to the tunnel and goes when the state that owns
// the tunnel is destroyed, before the test replays the journal it kept.
struct Death {
    bool dead = false;
    QByteArray journal;
};

// The real GNOME setting with one fault. Once "killed", the process writes
// nothing any more: what is on disk at that moment is what a next start finds.
class FaultySetting final : public IDesktopProxySetting
{
public:
    FaultySetting(std::unique_ptr<IDesktopProxySetting> real, Fault fault, std::shared_ptr<Death> death)
        : m_real(std::move(real))
        , m_fault(fault)
        , m_death(std::move(death))
    {
    }

    QString name() const override { return m_real->name(); }
    ProxySnapshot read() override { return m_real->read(); }
    ProxySnapshot pointingAt(const QString &host, quint16 port) const override
    {
        return m_real->pointingAt(host, port);
    }

    bool pointsAt(const QString &host, quint16 port) override
    {
        if (std::exchange(m_justWrote, false)) {
            if (m_fault == Fault::Disagrees)
                return false;
            if (m_fault == Fault::KilledAtCheck) {
                QFile journal(TunnelJournal::path());
                if (journal.open(QIODevice::ReadOnly))
                    m_death->journal = journal.readAll();
                m_death->dead = true;
                return false;
            }
        }
        return m_real->pointsAt(host, port);
    }

    Result<> write(const ProxySnapshot &values) override
    {
        if (m_death->dead)
            return {};
        const bool pointing = values == m_real->pointingAt(QStringLiteral("127.0.0.1"), 10808);
        m_justWrote = pointing;
        if (pointing && m_fault == Fault::HalfWrite) {
            ProxySnapshot addressOnly = values;
            addressOnly.remove(QStringLiteral("mode"));
            if (const Result<> written = m_real->write(addressOnly); !written)
                return written;
            return Failure{QStringLiteral("mode is not writable")};
        }
        return m_real->write(values);
    }

private:
    std::unique_ptr<IDesktopProxySetting> m_real;
    Fault m_fault;
    std::shared_ptr<Death> m_death;
    bool m_justWrote = false;
};

} // namespace

class TestDesktopFailedConnect : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    DesktopSession m_session;
    HomeTestBed m_bed;
    LoopbackHttpServer m_page;
    int m_case = 0;

    static QString dconfDump()
    {
        return DesktopSession::run(QStringLiteral("dconf"), {QStringLiteral("dump"), QStringLiteral("/system/proxy/")});
    }

    // Chromium, headless, on its default proxy setting, asked for a page
    // whose host name maps straight to the loopback server (a loopback
    // address itself would bypass any proxy): the page's text, or nothing.
    QByteArray browse(QString *errors)
    {
        const HeadlessChromium run = HeadlessChromium::load(
            QStringLiteral("http://%1:%2/page").arg(kPageHost).arg(m_page.port()),
            m_dir.filePath(QStringLiteral("chromium-%1").arg(m_case)),
            {QStringLiteral("--host-resolver-rules=MAP %1 127.0.0.1").arg(kPageHost)});
        *errors = run.errors;
        return run.dom.contains(kPage) ? kPage : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                 "chromium is missing (scripts/setup-deps installs it)");
        // With it, dconf-service runs on another runtime folder: every read
        // this process keeps cached lags behind the setting.
        const QString busRuntime =
            qEnvironmentVariableIsSet("YUNDO_TEST_BUS_ELSEWHERE") ? m_dir.filePath(QStringLiteral("bus-run")) : QString();
        QVERIFY2(m_session.start(m_dir.filePath(QStringLiteral("session")), "GNOME", busRuntime),
                 "no private D-Bus session");
        QVERIFY(m_bed.setUp());
        QVERIFY(m_page.listen());
        m_page.setReply({200, kPage, "text/html"});
    }

    void init()
    {
        ++m_case;
        m_bed.reset();
        QVERIFY(DesktopSession::resetProxySettings());
    }

    void failedConnectPutsTheSettingBack_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("coreDies");
        QTest::newRow("a write fails half way") << Fault::HalfWrite << false;
        QTest::newRow("the read-back disagrees") << Fault::Disagrees << false;
        QTest::newRow("the core dies before the proxy is set") << Fault::None << true;
        QTest::newRow("killed between write and read-back") << Fault::KilledAtCheck << false;
    }

    void failedConnectPutsTheSettingBack()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, coreDies);
        // The user's own: no proxy, said so, and a SOCKS port kept for later.
        QVERIFY(DesktopSession::gsettingsSet(kProxy, "mode", "'none'"));
        QVERIFY(DesktopSession::gsettingsSet(kSocks, "port", "1080"));
        const QString before = dconfDump();
        if (coreDies) {
            QByteArray config = ScriptedBackend::kCoreConfig;
            config.replace(R"("protocol":"freedom")", R"("protocol":"no-such-protocol")");
            m_bed.backend.configReply = ScriptedBackend::envelope(QString::fromUtf8(config).toStdString());
        }

        const auto death = std::make_shared<Death>();
        auto owned = std::make_unique<FaultySetting>(GnomeProxySetting::open(), fault, death);
        auto state = std::make_unique<MyHomePageState>(
            m_bed.services(), m_bed.tunnel(std::make_unique<DesktopSystemProxy>(std::move(owned), localProxy())), m_bed.shutdownSteps());
        state->initState();
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        state->pressBtn();
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.filter(QStringLiteral("error:")).size() == 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isConnected(), 10000);
        QCoro::waitFor(state->connection().shutDown());

        if (fault == Fault::KilledAtCheck) {
            QVERIFY(death->dead);
            QVERIFY(TunnelJournal::decode(death->journal)); // the record written before the proxy was set
            QVERIFY(dconfDump() != before); // what the dead client left
            state.reset();
            // The next start finds the journal as it was at the kill.
            TunnelJournal::settled().waitForFinished();
            QSaveFile journal(TunnelJournal::path());
            QVERIFY(journal.open(QIODevice::WriteOnly));
            journal.write(death->journal);
            QVERIFY(journal.commit());
            const TunnelRecovery::Outcome outcome = QCoro::waitFor(TunnelRecovery::run(
                m_bed.toast, QStringList{m_bed.coreDirectory()}, std::make_unique<DesktopSystemProxy>(GnomeProxySetting::open(), localProxy())));
            QCOMPARE(outcome.cleared, QStringList{kProxy});
        }
        state.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(TunnelJournal::path()), 10000);
        QCOMPARE(dconfDump(), before);
        QString errors;
        QVERIFY2(browse(&errors) == kPage, qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestDesktopFailedConnect)
#include "tst_desktop_failed_connect.moc"
