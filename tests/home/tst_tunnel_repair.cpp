// An established connection checked after the machine wakes and when the
// network changes, and mended: the real core, the real networksetup stand-in,
// a scripted loopback backend, and a private dbus-daemon standing in for the
// system bus, on which this suite plays logind. Network changes, which
// QNetworkInformation cannot be made to report here, come from a double.
#include "ConsoleCapture.h"
#include "HomeTestBed.h"
#include "StandInProbe.h"

#include "home/MyHomePageState.h"
#include "platform/WakeEvents.h"
#include "tunnel/TunnelJournal.h"
#include "tunnel/TunnelWatch.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kRepaired = QStringLiteral("info:网络已变化，加速已恢复");
const QString kLost = QStringLiteral("error:加速服务已断开，请重新连接");

// Network changes on demand.
class ScriptedNetwork final : public IWakeEvents
{
public:
    void start() override { watching = true; }
    void stop() override { watching = false; }
    // Emits whether or not watching is set. disconnectDuringARepairWins() counts on the handlers
    // having run by the time this returns.
    void change() { Q_EMIT reachabilityChanged(); }

    // Records the last start() or stop(), so a test can tell whether the tunnel is listening at
    // the moment.
    bool watching = false;
};

} // namespace

class TestTunnelRepair : public QObject
{
    Q_OBJECT

private:
    HomeTestBed m_bed;
    QProcess m_bus;
    QString m_busAddress;
    std::unique_ptr<MyHomePageState> m_state;
    // These three pointers own nothing. The tunnel belongs to m_state and the event source to the
    // tunnel's watch, so they are valid only until cleanup() resets m_state. After makeState()
    // just one of m_wake and m_network is set.
    Tunnel *m_tunnel = nullptr;
    WakeEvents *m_wake = nullptr;
    ScriptedNetwork *m_network = nullptr;

    // The controller with the platform's wake events, or scripted network changes.
    void makeState(bool scriptedNetwork = false)
    {
        std::unique_ptr<Tunnel> tunnel = m_bed.tunnel();
        // Taken before the move below, which leaves the local unique_ptr empty.
        m_tunnel = tunnel.get();
        m_wake = nullptr;
        m_network = nullptr;
        if (scriptedNetwork) {
            auto network = std::make_unique<ScriptedNetwork>();
            m_network = network.get();
            tunnel->watch().setWakeEvents(std::move(network));
        } else {
            auto wake = std::make_unique<WakeEvents>();
            m_wake = wake.get();
            tunnel->watch().setWakeEvents(std::move(wake));
        }
        m_state = std::make_unique<MyHomePageState>(m_bed.services(), std::move(tunnel), m_bed.shutdownSteps());
        m_state->initState();
    }

    // Returns with the state, the proxy, the port and the event source all up, so a test can
    // disturb one of them knowing the rest works. A failed wait leaves only this helper, not the
    // calling test.
    void connectNow()
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss"))); // the update check is done
        m_state->pressBtn();
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        // Established once the proxy points at the core: then wake events are heard.
        if (m_wake)
            QTRY_VERIFY(m_wake->watchesSleep());
        if (m_network)
            QTRY_VERIFY(m_network->watching);
        // Drops the toasts of starting and connecting, so that later checks see only what the test
        // itself caused.
        m_bed.toast.calls.clear();
    }

    // logind's PrepareForSleep on the private system bus, from the
    // connection that owns logind's name or from another one.
    void sendPrepareForSleep(bool sleeping, const QString &connectionName = QStringLiteral("logind"))
    {
        // For a name that is already open, QtDBus returns the existing connection. So "logind" is
        // the one that has owned the service name since initTestCase(), while "impostor" opens its
        // own on first use.
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, connectionName);
        QVERIFY(bus.isConnected());
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        // send() only queues the signal and does not wait for delivery. A test that expects no
        // reaction needs busRoundTrip() before it looks.
        QVERIFY(bus.send(signal));
    }

    // PrepareForSleep carries true before the machine sleeps and false once it is awake again.
    void resume() { sendPrepareForSleep(false); }

    // Once this returns, a signal the named connection sent before has been
    // handed to this process's handlers: the bus routes a connection's
    // messages in order, and it answers the client's system bus connection
    // only after what it queued there before.
    void busRoundTrip(const QString &senderName = QStringLiteral("logind"))
    {
        const auto ping = [](QDBusConnection bus) {
            // call() blocks until an answer comes. An error or a timeout has another message type
            // and so counts as a failed ping.
            const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
            return reply.type() == QDBusMessage::ReplyMessage;
        };
        // The sender's connection goes first: its reply shows that the bus has already routed the
        // earlier signal. Pinging the receiving side first would prove nothing about it.
        QVERIFY(ping(QDBusConnection::connectToBus(m_busAddress, senderName)));
        QVERIFY(ping(QDBusConnection::systemBus()));
        // Delivered to the handlers' thread as queued calls.
        QCoreApplication::processEvents();
    }

    // Switches off the SOCKS proxy of one service through a separate process, so the client is not
    // told. One service is enough to make proxySetEverywhere() false.
    static void resetProxyBehindTheClientsBack(const QString &service)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("networksetup"),
                                   {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("off")}),
                 0);
    }

    void killCore()
    {
        // SIGKILL leaves the core no chance to shut down in an orderly way. With -f the pattern is
        // matched against the full command line, and the bed's own directory in it keeps other
        // cores on the machine out of reach.
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-f"),
                                                   m_bed.coreDirectory() + QStringLiteral("/xray-core")});
    }

    static qint64 journalPid()
    {
        const auto journal = TunnelJournal::read();
        const TunnelRecord *record = journal ? &journal.value() : nullptr;
        // No journal, or one that cannot be read, gives 0. Tests waiting for a new core therefore
        // also ask for a pid above 0.
        return record ? record->corePid : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bed.setUp());
        // A bus of our own as the system bus: QtDBus reads this variable.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        m_busAddress = QString::fromUtf8(m_bus.readLine().trimmed());
        // Has to be set before the process first asks for the system bus, because QtDBus opens
        // that connection once and keeps it.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
        QDBusConnection logind = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("logind"));
        QVERIFY(logind.isConnected());
        // Owning this name is what sets the connection apart from the impostor's: the signals are
        // otherwise built alike.
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    void cleanupTestCase()
    {
        // The named connections are closed while the daemon still runs, so they do not lose their
        // bus first.
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    // The directory mode is put back to 0700 because coreThatCannotStartAgainEndsTheConnection()
    // changes it to 0755.
    void init()
    {
        m_bed.reset();
        ::chmod(QFile::encodeName(m_bed.coreDirectory()).constData(), 0700);
    }

    void cleanup()
    {
        // The connection belongs to the state, so it is closed before the state goes. The wait for
        // the port then keeps this core from being taken for the next test's.
        if (m_state && m_state->isConnected())
            QCoro::waitFor(m_state->connection().closeVpn());
        m_state.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void proxyResetBehindTheClientsBackIsSetAgain_data()
    {
        QTest::addColumn<bool>("byNetworkChange");
        QTest::addColumn<QStringList>("services");
        // With two services reset, one repair has to cover both; the test still expects a single
        // toast.
        QTest::newRow("resume, every service") << false << QStringList{StandInProbe::kWifi, StandInProbe::kLan};
        QTest::newRow("resume, one service") << false << QStringList{StandInProbe::kLan};
        QTest::newRow("network change") << true << QStringList{StandInProbe::kWifi};
    }

    void proxyResetBehindTheClientsBackIsSetAgain()
    {
        QFETCH(bool, byNetworkChange);
        QFETCH(QStringList, services);
        makeState(byNetworkChange);
        connectNow();
        const qint64 corePid = journalPid();
        for (const QString &service : services)
            resetProxyBehindTheClientsBack(service);
        // Makes sure the disturbance took effect; otherwise finding the proxy set later would
        // prove nothing.
        QVERIFY(!StandInProbe::proxySetEverywhere());
        ConsoleCapture console;
        if (byNetworkChange)
            m_network->change();
        else
            resume();
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(kRepaired), 10000);
        QVERIFY(StandInProbe::proxySetEverywhere());
        QVERIFY(m_state->isConnected());
        QCOMPARE(journalPid(), corePid); // the core was left running
        const QStringList steps = console.lines().filter(QStringLiteral("[Tunnel]"));
        // The log tells the kind of repair: the line for setting the proxy again must be there,
        // and the one for restarting the core must not.
        QVERIFY2(steps.contains(QStringLiteral("[Tunnel] 重新设置系统代理")), qPrintable(steps.join('\n')));
        QVERIFY(steps.contains(QStringLiteral("[Tunnel] 加速连接已恢复")));
        QVERIFY(!steps.contains(QStringLiteral("[Tunnel] 重新启动代理核心")));
        QCOMPARE(m_bed.toast.calls.count(kRepaired), 1);
    }

    void killedCoreIsStartedAgainAndAWakeFindsItRunning()
    {
        makeState();
        connectNow();
        const qint64 corePid = journalPid();
        ConsoleCapture console;
        // No wake or network change is sent: the death of the core alone has to start the repair.
        killCore();
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(kRepaired), 10000);
        QVERIFY(m_state->isConnected());
        QVERIFY(StandInProbe::socksPortOpen());
        QVERIFY(StandInProbe::proxySetEverywhere());
        QVERIFY(console.lines().contains(QStringLiteral("[Tunnel] 代理核心已重新启动")));
        // The journal names the new core, so a crash now is still undone.
        QTRY_VERIFY(journalPid() != corePid && journalPid() > 0);

        // Both records are emptied so that what follows comes from the wake alone, which must find
        // the restarted core in order.
        console.clear();
        m_bed.toast.calls.clear();
        resume();
        QTRY_VERIFY(console.lines().contains(QStringLiteral("[Tunnel] 加速连接正常")));
        QVERIFY(m_bed.toast.calls.isEmpty());
    }

    void healthyConnectionIsOnlyChecked()
    {
        makeState();
        connectNow();
        ConsoleCapture console;
        resume();
        QTRY_VERIFY(console.lines().contains(QStringLiteral("[Tunnel] 加速连接正常")));
        // The result may be logged before the check has ended, so its end is awaited before the
        // absence of a toast is taken as final.
        QTRY_VERIFY(!m_tunnel->watch().isChecking());
        QVERIFY(m_bed.toast.calls.isEmpty());
        // Both repair lines, for the proxy and for the core, begin with this word, so one filter
        // rules out either.
        QVERIFY(console.lines().filter(QStringLiteral("重新")).isEmpty());
    }

    void coreThatCannotStartAgainEndsTheConnection()
    {
        makeState();
        // Opened up only after connecting, since the first core has to start in this directory.
        connectNow();
        // A working directory anyone may read is refused: no core starts there.
        QCOMPARE(::chmod(QFile::encodeName(m_bed.coreDirectory()).constData(), 0755), 0);
        ConsoleCapture console;
        killCore();
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(kLost), 15000);
        QTRY_VERIFY(!m_state->isConnected());
        QVERIFY(!m_bed.toast.calls.contains(kRepaired));
        QVERIFY(console.lines().contains(QStringLiteral("[Tunnel] 加速连接无法恢复")));
        // A failed repair must not leave the system pointing at a dead core: the proxy is cleared
        // and the journal removed, as after a normal disconnect.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(TunnelJournal::path()), 10000);
    }

    void nothingHappensWhileDisconnected()
    {
        makeState();
        ConsoleCapture console;
        resume(); // before any connection
        connectNow();
        QCoro::waitFor(m_state->connection().closeVpn());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        resetProxyBehindTheClientsBack(StandInProbe::kWifi);
        resume(); // after one
        // Without the round trip the checks below could pass simply because the signal had not
        // arrived yet.
        busRoundTrip();
        QVERIFY(!m_tunnel->watch().isChecking());
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(console.lines().filter(QStringLiteral("检查加速连接")).isEmpty());
        // The wake itself must go unlogged as well, so it is not merely ignored later by the
        // check.
        QVERIFY(console.lines().filter(QStringLiteral("系统已从睡眠中恢复")).isEmpty());
        QVERIFY(!m_bed.toast.calls.contains(kRepaired));
        QVERIFY(!m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void onlyLogindsWakeCounts()
    {
        makeState();
        connectNow();
        resetProxyBehindTheClientsBack(StandInProbe::kWifi);
        ConsoleCapture console;
        sendPrepareForSleep(true);                              // going to sleep
        sendPrepareForSleep(false, QStringLiteral("impostor")); // not logind
        // Order on the bus holds only within one connection, so each sender needs its own round
        // trip.
        busRoundTrip();
        busRoundTrip(QStringLiteral("impostor"));
        QVERIFY(console.lines().filter(QStringLiteral("检查加速连接")).isEmpty());
        QVERIFY(!StandInProbe::proxySetEverywhere());
        // A genuine wake now leads to the repair, which shows that the client was listening and
        // the silence before was a refusal.
        resume();
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(kRepaired), 10000);
    }

    void disconnectDuringARepairWins()
    {
        // The scripted source is used because its signal reaches the client without a trip over
        // the bus, so the disconnect can follow right behind it.
        makeState(true);
        connectNow();
        resetProxyBehindTheClientsBack(StandInProbe::kWifi);
        ConsoleCapture console;
        m_network->change(); // the check starts at once
        // Checked without waiting: the check has to be under way already when closeVpn() is
        // called, or the two would not overlap.
        QVERIFY(console.lines().contains(QStringLiteral("[Tunnel] 网络连接已变化，检查加速连接")));
        // Waiting here runs the event loop, so the pending check can go on while the connection is
        // being closed.
        QCoro::waitFor(m_state->connection().closeVpn());
        QVERIFY(!m_state->isConnected());
        // Closing must also stop the event source, so that later network changes start no new
        // check.
        QVERIFY(!m_network->watching);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        // The check ends without touching anything: the proxy stays cleared.
        QTRY_VERIFY_WITH_TIMEOUT(!m_tunnel->watch().isChecking(), 10000);
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(!m_bed.toast.calls.contains(kRepaired));
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        // Looks at the whole log, because a proxy that was set again and then cleared would pass
        // the state checks above.
        QVERIFY(console.lines().filter(QStringLiteral("[Tunnel] 重新设置系统代理")).isEmpty());
    }
};

// The controller runs here without its page, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestTunnelRepair)
#include "tst_tunnel_repair.moc"
