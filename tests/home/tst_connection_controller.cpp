// The connection controller end to end: a scripted loopback backend, the real
// proxy core, the real networksetup stand-in, recording doubles for the
// window, tray, dialogs and overlay.
#include "ConsoleCapture.h"
#include "HomeTestBed.h"
#include "StandInProbe.h"

#include "entity/MenuStartEvent.h"
#include "entity/SessionEndingEvent.h"
#include "utils/LoginItem.h"
#include "home/MyHomePageState.h"
#include "base/ShutdownSteps.h"
#include "base/ProcessPath.h"
#include "tunnel/TunnelJournal.h"
#include "utils/AppCommon.h"
#include "tunnel/LocalProxy.h"
#include "tunnel/proxy/ManualSystemProxy.h"
#include "utils/StorageKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>


using namespace std::chrono_literals;

// Drives a MyHomePageState through connects, disconnects, switches and shutdowns, then reads the
// results from the recorded tray, toast, window and dialog calls and from the machine itself:
// proxy settings, port, processes, journal file. Each test starts from a reset bed and a freshly
// initialised state, and cleanup waits until the SOCKS port is closed before the next one begins.
// Most results arrive through the event loop, so the QTRY macros poll for them. A plain QVERIFY or
// QCOMPARE right after a call demands that the result is already there when the call returns.
class TestConnectionController : public QObject
{
    Q_OBJECT

private:
    // One bed serves the whole run and is reset before each test. It is declared before m_state,
    // so it is destroyed after it, and a state that is left over at the end can still reach the
    // bed's services.
    HomeTestBed m_bed;
    // The state under test. It is null between tests, and several tests reset it early to play a
    // logout or the end of a session.
    std::unique_ptr<MyHomePageState> m_state;

    // Builds a state on the bed's recording services and runs initState(), which the constructor
    // does not do for the caller. In a test that assigns the result to m_state, the new state is
    // initialised first and the previous one is destroyed by the assignment after it.
    std::unique_ptr<MyHomePageState> makeState()
    {
        auto state = std::make_unique<MyHomePageState>(m_bed.services(), m_bed.tunnel(), m_bed.shutdownSteps());
        state->initState();
        return state;
    }

    // Stores the line as if the user had chosen it earlier. The id ends up in the configuration
    // path, the label in the tray title: "7" and "香港-HK" give v2rayConfig/7/1 and 云豆VPN[香港-HK].
    // Both writes are waited for, so a press that follows finds them.
    void storeLine(const QString &id, const QString &label)
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, id));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, label));
    }

    // A process runs from the folder the core is laid out in.
    bool coreRuns() const
    {
        // The path lies in this bed's own core directory, so a core started from another folder is
        // not counted.
        const QString core = m_bed.coreDirectory() + QStringLiteral("/xray-core");
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            // Only entries that are wholly numeric are processes: "1234" gives pid 1234, while
            // "sys" leaves isPid false and is skipped.
            const qint64 pid = entry.toLongLong(&isPid);
            if (isPid && ProcessPath::executableOf(pid).startsWith(core))
                return true;
        }
        // False means that no process matched during this one pass. A core may end or start while
        // /proc is being read, so a caller waiting for the end has to poll.
        return false;
    }

    // The common way to a working connection. It needs a stored line, because without one a press
    // only asks for a line.
    void connectNow()
    {
        // The press is not waited for here. The polling below keeps the event loop turning, and
        // that carries the connect forward.
        m_state->pressBtn();
        QTRY_VERIFY(m_state->isConnected());
        // isConnected() alone is not taken as the end of a connect: the proxy must be set and the
        // port must accept as well. The ten seconds allow for the external tools and for the start
        // of the core.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bed.setUp()); }

    // Qt Test calls this before every test function and again before every data row, so rows do
    // not inherit toasts, requests or a state from each other.
    void init()
    {
        m_bed.reset();
        m_state = makeState();
    }

    void cleanup()
    {
        // Only a connection that is still up is closed here. isConnected() turns false as soon as
        // a disconnect begins, so one already under way is not started twice and is covered by the
        // wait for the port below.
        if (m_state && m_state->isConnected())
            QCoro::waitFor(m_state->connection().closeVpn());
        m_state.reset();
        // The port is fixed at 10808. If the next test began while the old core still held it, its
        // connect would end with the "port taken" error.
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void newStateStartsDisconnectedInSmartMode()
    {
        QVERIFY(!m_state->isConnected());
        QCOMPARE(m_state->v2rayType(), ProxyMode::Smart);
        // Polled, because the first drawing of the tray may come only after initState() has
        // returned.
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN"));
        // Without preventClose a close request would not be turned into hiding the window, which
        // windowCloseHides relies on.
        QVERIFY(m_bed.window.preventClose);
        QVERIFY(m_bed.tray.find(QStringLiteral("open_vpn")));
    }

    // A desktop whose proxy setting the client cannot change: acceleration
    // still switches on, nothing is set, and every connect says what to do.
    void onADesktopItCannotSetTheUserIsToldOncePerConnect()
    {
        // Replaces the state from init() with one whose tunnel gets a ManualSystemProxy. It is
        // built by hand because makeState() passes no proxy of its own choice.
        m_state = std::make_unique<MyHomePageState>(m_bed.services(), m_bed.tunnel(std::make_unique<ManualSystemProxy>(localProxy())),
                                                    m_bed.shutdownSteps());
        m_state->initState();
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        const QString byHand = QStringLiteral("info:当前桌面无法自动设置系统代理，请手动设置 SOCKS5 代理 127.0.0.1:10808");
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss"))); // the update check is done
        // Two rounds tell "once per connect" from "once per state": a hint remembered after the
        // first round would give a count of 0 in the second.
        for (int round = 0; round < 2; ++round) {
            m_bed.toast.calls.clear();
            m_state->pressBtn();
            QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
            QTest::qWait(300); // a loss would have been reported by now
            QVERIFY(m_state->isConnected());
            QCOMPARE(m_bed.toast.calls.count(byHand), 1);
            QVERIFY(!m_bed.toast.calls.join(QLatin1Char('\n')).contains(QStringLiteral("error:")));
            // Checked while connected: the core is listening, yet no service has had its proxy
            // changed.
            QVERIFY(StandInProbe::proxyClearedEverywhere());
            QCoro::waitFor(m_state->connection().closeVpn());
            // The port must be free again before the second round, or that connect would fail for
            // another reason.
            QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        }
    }

    void noStoredLineOnlyAsksForOne()
    {
        // Waits until the start of the state has drawn the menu, so that its own requests and
        // toasts are over before both records are cleared.
        QTRY_VERIFY(m_bed.tray.menuSets > 0);
        m_bed.backend.server.clearRequests();
        m_bed.toast.calls.clear();
        QCoro::waitFor(m_state->pressBtn());
        // The whole list is compared, so a loading toast before the hint would fail the test too:
        // the missing line has to be noticed before anything else is shown.
        QTRY_COMPARE(m_bed.toast.calls, QStringList{QStringLiteral("info:请先选择加速线路！")});
        // Gives a late request 50 ms to appear before its absence is checked.
        QTest::qWait(50);
        QVERIFY(m_bed.backend.configRequests().isEmpty());
        QVERIFY(!m_state->isConnected());
    }

    void connectsAndDisconnectsInEitherMode_data()
    {
        QTest::addColumn<std::optional<int>>("sheetChoice");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        QTest::newRow("smart") << std::optional<int>() << "/ssr/ssr-line/v2rayConfig/7/1" << "assets/menu/type1.png";
        QTest::newRow("global") << std::optional<int>(1) << "/ssr/ssr-line/v2rayConfig/7/2" << "assets/menu/type2.png";
    }

    void connectsAndDisconnectsInEitherMode()
    {
        QFETCH(std::optional<int>, sheetChoice);
        QFETCH(QString, path);
        QFETCH(QString, icon);
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        if (sheetChoice) {
            // The answer is a zero-based index into the options: 1 picks 全局代理, the second of the
            // two. It must be set before the sheet is opened, as the dialog double answers from
            // it.
            m_bed.dialogs.sheetAnswer = sheetChoice;
            QCoro::waitFor(m_state->selectV2rayTypeOptions());
            // The double records a sheet as title, options and cancel label with bars between
            // them, so this one string checks the whole dialog.
            QCOMPARE(m_bed.dialogs.asked, QStringList{"sheet:请选择加速类型|智能代理,全局代理|取消"});
            QCOMPARE(m_state->v2rayType(), ProxyMode::Global);
        }

        // The check reports a loading toast and a dismiss of its own. Clearing before they have
        // arrived would mix them into the toasts of the connect.
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss"))); // the update check is done
        m_bed.toast.calls.clear();
        connectNow();
        // An exact list: one request only, for the stored line in the chosen mode.
        QCOMPARE(m_bed.backend.configRequests(), QStringList{path});
        QTRY_COMPARE(m_bed.tray.icon, icon);
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN[香港-HK]"));
        QVERIFY(m_bed.tray.find(QStringLiteral("close_vpn")));
        // The tooltip counts the time; this configuration names no stats
        // API, so no speed line.
        QVERIFY(m_state->trafficMeter().isRunning());
        QVERIFY(!m_state->trafficMeter().hasApi());
        // The prefix stops before the last digit, so any time from 00:00:00 to 00:00:09 passes and
        // the test does not depend on how long the connect took.
        QVERIFY2(m_bed.tray.toolTipDetail.startsWith(QStringLiteral("已加速 00:00:0")),
                 qPrintable(m_bed.tray.toolTipDetail));
        QVERIFY(!m_bed.tray.toolTipDetail.contains(QStringLiteral("↑")));
        // The list's startsWith compares the first entry, so the loading toast must be the very
        // first sign of the connect.
        QVERIFY(m_bed.toast.calls.startsWith(QStringLiteral("loading:正在获取线路信息中...")));

        // While connected the home mode selector only refuses.
        m_bed.dialogs.asked.clear();
        m_bed.toast.calls.clear();
        QCoro::waitFor(m_state->selectV2rayTypeOptions());
        QCOMPARE(m_bed.toast.calls, QStringList{QStringLiteral("info:请先关闭加速后切换模式")});
        QVERIFY(m_bed.dialogs.asked.isEmpty());

        // Created after the connect, so it holds only what the disconnect prints.
        ConsoleCapture console;
        m_bed.toast.calls.clear();
        QElapsedTimer clock;
        clock.start();
        // The returned task is kept so that the state can be looked at in the middle of the
        // disconnect. The two checks below run before the event loop turns again, so they see what
        // pressBtn() does before it first suspends.
        auto closing = m_state->pressBtn();
        QVERIFY(!m_state->isConnected()); // cleared at once
        // value(0) gives an empty string for an empty list, so a missing toast shows up as a
        // failed comparison and not as an access out of range.
        QCOMPARE(m_bed.toast.calls.value(0), QStringLiteral("loading:正在清除缓存..."));
        QCoro::waitFor(closing);
        QVERIFY(clock.elapsed() >= 1000); // the core is stopped a second after
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true")));
        QCOMPARE(m_bed.toast.calls.last(), QStringLiteral("dismiss"));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
        // Disconnected: no numbers, no timer.
        QVERIFY(m_bed.tray.toolTipDetail.isEmpty());
        QVERIFY(!m_state->trafficMeter().isTicking());
    }

    // Every way a connect can fail ends alike: the reason on the toast,
    // disconnected, the system proxy as it was, no journal, no core running,
    // and the tray in its disconnected look.
    void failedConnectLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("consoleSays");
        QTest::newRow("configuration refused") << "refused" << "info:线路维护中" << "";
        // An object, not a text.
        QTest::newRow("configuration not text") << "object" << "error:加速服务已断开，请重新连接" << "";
        // An orphaned core or another proxy client holds the port: nothing starts.
        QTest::newRow("port taken") << "port taken" << "error:本地端口10808已被占用，无法开启加速" << "";
        // A tool that lists a service but refuses every change, as without
        // administrator rights.
        QTest::newRow("proxy refused") << "proxy refused" << "error:系统代理设置失败，请检查权限"
                                       << "全局代理设置失败，请检查权限。";
        // The core listens elsewhere: given up after its five seconds.
        QTest::newRow("port never opens") << "never opens" << "error:加速服务已断开，请重新连接" << "";
        // A reply rewritten on the way: a listener for the whole network.
        QTest::newRow("configuration breaks the policy")
            << "unsafe" << "error:线路配置异常，已拒绝连接"
            << "[CoreConfig] 线路配置未通过检查，未启动加速：inbound-loopback (inbounds[0].listen): 入站只能监听本机回环地址";
    }

    void failedConnectLeavesNothingBehind()
    {
        QFETCH(QString, failure);
        QFETCH(QString, toast);
        QFETCH(QString, consoleSays);
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss"))); // the update check is done
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("open_vpn")));
        // Taken before the connect, because "as it was" means equal to this reading and not merely
        // switched off.
        const QString wifiBefore = StandInProbe::socksOf(StandInProbe::kWifi);
        const QString lanBefore = StandInProbe::socksOf(StandInProbe::kLan);

        // The listener and the directory are declared outside the branches so that they live until
        // the test ends. Inside its branch the squatter would release the port before the connect
        // is tried.
        QTcpServer squatter;
        QTemporaryDir fakeDir;
        const QByteArray path = qgetenv("PATH");
        // Puts PATH back even when a failing check leaves the function early, so that later tests
        // do not run the script written below.
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        if (failure == QLatin1String("refused")) {
            // The message of a refused reply reaches the user unchanged: 线路维护中 comes back as
            // "info:线路维护中".
            m_bed.backend.configReply = ScriptedBackend::envelope(nullptr, 500, QStringLiteral("线路维护中"));
        } else if (failure == QLatin1String("object")) {
            // The reply itself succeeds, but its data is a JSON object where the other rows send
            // the configuration as a string.
            m_bed.backend.configReply = ScriptedBackend::envelope(Json{{"inbounds", Json::array()}});
        } else if (failure == QLatin1String("port taken")) {
            // Takes the same loopback address and port that the core would need, and holds them
            // for the whole test.
            QVERIFY(squatter.listen(QHostAddress::LocalHost, 10808));
        } else if (failure == QLatin1String("proxy refused")) {
            QFile fake(fakeDir.filePath(QStringLiteral("networksetup")));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            // The script has to answer the listing and the reading normally, or the client would
            // never get as far as a change. Every other command, setting included, falls to the
            // last case and ends with exit code 14.
            fake.write("#!/bin/sh\n"
                       "case \"$1\" in\n"
                       "  -listallnetworkservices) printf 'An asterisk (*) denotes that a network service is disabled.\\nWi-Fi\\n' ;;\n"
                       "  -getsocksfirewallproxy) printf 'Enabled: No\\nServer: \\nPort: 0\\nAuthenticated Proxy Enabled: 0\\n' ;;\n"
                       "  *) echo '** Error: Command requires admin privileges.'; exit 14 ;;\n"
                       "esac\n");
            // Closed before use, so that the content is on disk and the file is no longer open for
            // writing when it is executed.
            fake.close();
            fake.setPermissions(fake.permissions() | QFile::ExeOwner);
            // The directory goes in front, so this networksetup is found first, while the rest of
            // PATH still serves the other tools.
            qputenv("PATH", fakeDir.path().toUtf8() + ':' + path);
        } else if (failure == QLatin1String("never opens")) {
            // Another loopback address: allowed, but not where the proxy points.
            QByteArray config = ScriptedBackend::kCoreConfig;
            config.replace("127.0.0.1", "127.0.0.2");
            m_bed.backend.configReply = ScriptedBackend::envelope(QString::fromUtf8(config).toStdString());
        } else if (failure == QLatin1String("unsafe")) {
            // Works on its own copy, so the shared kCoreConfig stays unchanged for the rows and
            // tests that follow.
            QByteArray config = ScriptedBackend::kCoreConfig;
            config.replace("127.0.0.1", "0.0.0.0");
            m_bed.backend.configReply = ScriptedBackend::envelope(QString::fromUtf8(config).toStdString());
        }

        ConsoleCapture console;
        m_bed.toast.calls.clear();
        m_state->pressBtn();
        // Fifteen seconds leave room for the slowest row, in which the connect gives up only after
        // five.
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(toast), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->isConnected(), 10000);
        // Looks through all toasts since the press, so a success shown briefly and then replaced
        // by the error would be caught.
        QVERIFY2(!m_bed.toast.calls.join(QLatin1Char('\n')).contains(QStringLiteral("success:")),
                 qPrintable(m_bed.toast.calls.join(QLatin1Char('\n'))));
        if (!consoleSays.isEmpty())
            QVERIFY(console.lines().contains(consoleSays));
        if (failure == QLatin1String("port taken") || failure == QLatin1String("unsafe"))
            QVERIFY(!console.text().contains(QStringLiteral("process_ID"))); // never started

        // The toast may appear before the clean-up is over, so the journal file and the core
        // process are each waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(TunnelJournal::path()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!coreRuns(), 10000);
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN"));
        QVERIFY(m_bed.tray.find(QStringLiteral("open_vpn")));
        QVERIFY(!m_bed.tray.find(QStringLiteral("close_vpn")));
        // PATH is put back by hand here, before the last readings, so that they are made with the
        // same networksetup as wifiBefore and lanBefore. The guard is dismissed because its work
        // is done.
        restorePath.dismiss();
        qputenv("PATH", path);
        QCOMPARE(StandInProbe::socksOf(StandInProbe::kWifi), wifiBefore);
        QCOMPARE(StandInProbe::socksOf(StandInProbe::kLan), lanBefore);
        QVERIFY(!m_state->isConnected());
    }

    void secondConnectWhileOneIsUnderWayIsIgnored()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        // Two presses with nothing waited for in between. The second must neither start another
        // connect nor count as a wish to disconnect, so the state still ends connected with one
        // configuration request.
        m_state->pressBtn();
        m_state->pressBtn();
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QCOMPARE(m_bed.backend.configRequests().size(), 1);
    }

    void closeVpnWithoutCoreStillEndsDisconnected()
    {
        ConsoleCapture console;
        // Calls closeVpn() directly, because a press in this state would try to connect. The flag
        // printed is false as there was no core to stop, yet the sequence still runs through to
        // the dismiss.
        QCoro::waitFor(m_state->connection().closeVpn());
        QVERIFY(!m_state->isConnected());
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>false")));
        QCOMPARE(m_bed.toast.calls.last(), QStringLiteral("dismiss"));
    }

    void coreThatKeepsEndingDisconnects()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        // Started before the connect, since the line waited for below is printed while connecting.
        ConsoleCapture connecting;
        connectNow();
        // Established once the proxy is read back as set; a core that ends
        // before that was never a working connection.
        QTRY_VERIFY(connecting.lines().contains(QStringLiteral("全局代理设置成功！")));
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("close_vpn")));
        // Killed as another program might: started again three times, then
        // its end is the end of the connection.
        const auto killCore = [this] {
            QProcess pkill;
            // With -f the pattern is matched against the full command line, and the path in the
            // bed's own directory limits the kill to this test's core. SIGKILL leaves the core no
            // chance to end in order.
            pkill.start(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-f"),
                                                     m_bed.dir.filePath(QStringLiteral("core/xray-core"))});
            QVERIFY(pkill.waitForFinished());
        };
        for (int restart = 1; restart <= 3; ++restart) {
            killCore();
            // The toasts are not cleared between rounds, so the count must equal the round: after
            // the second kill exactly 2. A restart reported twice or not at all fails.
            QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.count(QStringLiteral("info:网络已变化，加速已恢复")) == restart,
                                     10000);
            QVERIFY(m_state->isConnected());
            // The next kill must hit the restarted core, so the port has to be open again first.
            QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        }
        // A fresh capture, so the flag checked below belongs to the final end and not to the
        // restarts.
        ConsoleCapture console;
        killCore();
        QTRY_VERIFY(!m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.toast.calls.contains(QStringLiteral("error:加速服务已断开，请重新连接")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        // The flag is false because the core was already gone when the disconnect came to stop it.
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>false")));
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
    }

    void windowCloseHides()
    {
        // The handler is known to be in place once preventClose is set. A close requested earlier
        // might find nobody listening.
        QTRY_VERIFY(m_bed.window.preventClose);
        m_bed.window.requestClose();
        QVERIFY(m_bed.window.calls.contains(QStringLiteral("hide")));
        QVERIFY(!m_bed.window.calls.contains(QStringLiteral("destroy")));
    }

    void trayIconPressPopsUpTheMenu()
    {
        // Either mouse button opens the menu, so the two presses add up to two pop-ups.
        m_state->trayMenu().onTrayIconMouseDown();
        m_state->trayMenu().onTrayIconRightMouseDown();
        QCOMPARE(m_bed.tray.popUps, 2);
    }

    void removedStateHearsNoMoreEvents()
    {
        // Shows that the state was alive and drawing before it is removed. Without this, the
        // unchanged count below would prove nothing.
        QTRY_VERIFY(m_bed.tray.menuSets > 0);
        m_state.reset();
        QVERIFY(m_bed.tray.listeners.isEmpty());
        QVERIFY(m_bed.window.listeners.isEmpty());
        const int before = m_bed.tray.menuSets;
        // menuStartEventRebuildsTheTray shows the same event causing a redraw while a state lives,
        // so an unchanged count after 100 ms means that the subscription ended with the state.
        AppCommon::eventFire(MenuStartEvent{});
        QTest::qWait(100);
        QCOMPARE(m_bed.tray.menuSets, before);
    }

    void menuStartEventRebuildsTheTray()
    {
        QTRY_VERIFY(m_bed.tray.menuSets > 0);
        const int before = m_bed.tray.menuSets;
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_VERIFY(m_bed.tray.menuSets > before);
    }

    void removedWhileConnectedTearsTheTunnelDown()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN[香港-HK]"));
        // Destroying the state starts the teardown but does not wait for its end, so the proxy,
        // port and journal are polled below.
        m_state.reset(); // logout or login expiry
        // The tray, which outlives the state, no longer shows a connection.
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN"));
        QVERIFY(m_bed.tray.find(QStringLiteral("open_vpn")));
        QVERIFY(!m_bed.tray.find(QStringLiteral("close_vpn")));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        QTRY_VERIFY(!QFile::exists(TunnelJournal::path()));
    }

    // The state goes while a connection is up or still closing: the tray,
    // which stays, is drawn disconnected before the state is gone, from what
    // its menu had (the lines, the stored line's tick, the start at login),
    // with no live numbers left in its tooltip.
    void trayLeftBehindKeepsItsMenuButShowsNoConnection_data()
    {
        QTest::addColumn<bool>("disconnectFirst");
        QTest::newRow("connected") << false;
        QTest::newRow("disconnect under way") << true;
    }

    void trayLeftBehindKeepsItsMenuButShowsNoConnection()
    {
        QFETCH(bool, disconnectFirst);
        // Gives the autoStart entry a tick, so the last drawing can be seen to keep it and not
        // fall back to unticked.
        m_bed.loginItem.enabled = true;
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN[香港-HK]"));
        QTRY_VERIFY(m_bed.tray.toolTipDetail.startsWith(QStringLiteral("已加速")));
        QVERIFY(m_bed.tray.find(QStringLiteral("lineId-7"))->checked);
        if (disconnectFirst)
            QVERIFY(m_bed.tray.click(QStringLiteral("close_vpn")));

        // The checks on the tray that follow are not polled: the disconnected look must be
        // complete when the destructor returns, as no state is left to redraw it later.
        m_state.reset();
        QCOMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/icon.png"));
        QCOMPARE(m_bed.tray.title, QStringLiteral("云豆VPN"));
        QVERIFY(m_bed.tray.toolTipDetail.isEmpty());
        QVERIFY(m_bed.tray.find(QStringLiteral("open_vpn")));
        QVERIFY(!m_bed.tray.find(QStringLiteral("close_vpn")));
        // Both lines, 7 and 9, are still listed, and only the stored one carries the tick.
        QCOMPARE(m_bed.tray.find(QStringLiteral("select_line"))->submenu.size(), 2);
        QVERIFY(m_bed.tray.find(QStringLiteral("lineId-7"))->checked);
        QVERIFY(!m_bed.tray.find(QStringLiteral("lineId-9"))->checked);
        QVERIFY(m_bed.tray.find(QStringLiteral("autoStart"))->checked);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
    }

    void processEndDuringTheHandedOffTeardownWaitsForIt()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        ConsoleCapture console;
        m_state.reset(); // the teardown goes on without the state
        // What main runs after the event loop: past it the process is gone,
        // so everything must be done when it returns.
        QCoro::waitFor(ShutdownSteps::instance().runAll());
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true")));
        // Not polled on purpose. If runAll() returned before the proxy was cleared, a real process
        // end would leave the desktop pointing at a dead port.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(!QFile::exists(TunnelJournal::path()));
    }

    void removedWhileDisconnectingFinishesThatDisconnectOnly()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        ConsoleCapture console;
        // The click starts the disconnect and returns while it is still running, so the reset on
        // the next line falls into the middle of it.
        QVERIFY(m_bed.tray.click(QStringLiteral("close_vpn")));
        m_state.reset(); // signed out while the core is still being stopped
        QCoro::waitFor(ShutdownSteps::instance().runAll());
        // The disconnect under way is the one that stops the core: no second
        // sequence runs after it.
        QCOMPARE(console.lines().filter(QStringLiteral("kill xray flag")),
                 QStringList{QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true")});
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(!QFile::exists(TunnelJournal::path()));
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 5000);
    }

    void journalRecordsTheConnectionUntilItIsCleared()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        const auto journal = TunnelJournal::read();
        // The pointer is null when no journal could be read, and the QVERIFY below ends the test
        // before it is dereferenced.
        const TunnelRecord *record = journal ? &journal.value() : nullptr;
        QVERIFY(record);
        QVERIFY(record->services.contains(StandInProbe::kWifi));
        QVERIFY(record->services.contains(StandInProbe::kLan));
        QCOMPARE(record->host, QStringLiteral("127.0.0.1"));
        QCOMPARE(record->port, 10808);
        QCOMPARE(record->coreExecutable, m_bed.coreDirectory() + QStringLiteral("/xray-core"));
        // Ties the recorded pid to a live process running the recorded file. A pid alone says
        // little, since the system may give it to another program later.
        QCOMPARE(ProcessPath::executableOf(record->corePid), record->coreExecutable);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(TunnelJournal::path()).constData(), &info), 0);
        // The mask keeps the permission bits and drops the file type. 0600 lets only the owner
        // read and write the journal, and 0700 below lets only the owner into its directory.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(TunnelJournal::stateDirectory()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);

        QCoro::waitFor(m_state->pressBtn());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(TunnelJournal::path()), 10000);
        // Removed only once nothing points at the core any more.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
    }

    void trayLineSwitchWhileConnectedReconnects()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("lineId-9")));
        QVERIFY(m_bed.tray.find(QStringLiteral("lineId-7"))->checked);
        ConsoleCapture console;
        // Three outcomes stay apart: empty if the request never came, false if it came before the
        // old core was stopped, true if it came after.
        std::optional<bool> stoppedWhenAsked;
        // The observer looks at the console at the moment the request arrives. Checked later, the
        // order of the two events could no longer be told.
        m_bed.backend.observer = [&](const LoopbackHttpServer::Request &request) {
            if (request.target.endsWith("/v2rayConfig/9/1"))
                stoppedWhenAsked = console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true"));
        };
        QVERIFY(m_bed.tray.click(QStringLiteral("lineId-9")));
        QTRY_COMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefLineId)), std::optional<QString>("9"));
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefRegion)), std::optional<QString>("日本-东京"));
        // The first request belongs to connectNow(), the second to the switch.
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.backend.configRequests().size() == 2, 10000);
        QCOMPARE(m_bed.backend.configRequests().last(), QStringLiteral("/ssr/ssr-line/v2rayConfig/9/1"));
        // The new connection was asked for only after the old core was stopped.
        QCOMPARE(stoppedWhenAsked, std::optional<bool>(true));
        QVERIFY(console.lines().contains(QStringLiteral("菜单切换线路：9")));
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("lineId-9")) && m_bed.tray.find(QStringLiteral("lineId-9"))->checked);
        QTRY_COMPARE(m_bed.tray.title, QStringLiteral("云豆VPN[日本-东京]"));
        // The old core's end, asked for, is no failure of the new connection.
        QTest::qWait(300);
        QVERIFY(m_state->isConnected());
        QVERIFY(!m_bed.toast.calls.contains(QStringLiteral("error:加速服务已断开，请重新连接")));
    }

    void trayModeSwitchWhileConnectedReconnectsInTheNewMode()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        // The line stays and only the mode changes, so the path goes from /7/1 to /7/2 and the
        // icon from type1 to type2.
        QVERIFY(m_bed.tray.click(QStringLiteral("v2rayType-2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.backend.configRequests().size() == 2, 10000);
        QCOMPARE(m_bed.backend.configRequests().last(), QStringLiteral("/ssr/ssr-line/v2rayConfig/7/2"));
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_COMPARE(m_bed.tray.icon, QStringLiteral("assets/menu/type2.png"));
    }

    void quitWhileConnectedEndsAfterTheDisconnect()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QVERIFY(m_bed.tray.click(QStringLiteral("exit_app")));
        // Checked right after the click: the window must not go while the tunnel is still up,
        // because its end takes the process with it.
        QVERIFY(!m_bed.window.calls.contains(QStringLiteral("destroy")));
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.window.calls.contains(QStringLiteral("destroy")), 10000);
        // By the time the window goes, the proxy is cleared and the core stopped.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 5000);
    }

    void processEndWaitsForTheTunnelToClose_data()
    {
        QTest::addColumn<bool>("disconnectFirst");
        QTest::newRow("connected") << false;
        QTest::newRow("disconnect under way") << true;
    }

    // Both rows must end alike. In the second, runAll() has to wait for a disconnect that it did
    // not start itself, and the core is still reported as stopped.
    void processEndWaitsForTheTunnelToClose()
    {
        QFETCH(bool, disconnectFirst);
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        ConsoleCapture console;
        if (disconnectFirst)
            QVERIFY(m_bed.tray.click(QStringLiteral("close_vpn")));
        // What main runs after the event loop, whatever ended it.
        QCoro::waitFor(ShutdownSteps::instance().runAll());
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true")));
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(!QFile::exists(TunnelJournal::path())); // an orderly end leaves nothing to recover
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 5000);
    }

    // The tray entry writes and removes the real autostart entry.
    void autoStartEntryFollowsTheTrayItem()
    {
        QTemporaryDir config;
        // Moves the configuration directory to a temporary one, so the real entry is written there
        // and the user's own autostart folder is not touched.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        LoginItem loginItem;
        AppServices services = m_bed.services();
        // The same recording services as in the other tests, with only the login item exchanged
        // for the real one.
        AppServices withLoginItem{services.toast,  services.navigator, services.windowManager, services.tray,
                                  services.dialogs, services.urlOpener, loginItem};
        m_state = std::make_unique<MyHomePageState>(withLoginItem, m_bed.tunnel(), m_bed.shutdownSteps());
        m_state->initState();
        const QString entry = config.filePath(QStringLiteral("autostart/yundo-vpn.desktop"));
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("autoStart")));
        QVERIFY(!m_bed.tray.find(QStringLiteral("autoStart"))->checked); // off by default
        QVERIFY(!QFile::exists(entry));

        QVERIFY(m_bed.tray.click(QStringLiteral("autoStart")));
        // Not polled: the file must be there when the click returns. The tick may follow with the
        // next redraw of the menu and is waited for.
        QVERIFY(QFile::exists(entry));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The path stands in quotes so that spaces in it do not split the command. The --autostart
        // argument marks a start that was made by the entry.
        QVERIFY2(text.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath()
                               + QStringLiteral("\" --autostart\n")),
                 qPrintable(text));
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("autoStart"))->checked);

        QVERIFY(m_bed.tray.click(QStringLiteral("autoStart")));
        QVERIFY(!QFile::exists(entry));
        QTRY_VERIFY(!m_bed.tray.find(QStringLiteral("autoStart"))->checked);
    }

    void refusedAutoStartIsReported()
    {
        m_bed.loginItem.refuse = true;
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("autoStart")));
        // Taken before the click, so that the redraw waited for below is one that follows the
        // refusal. Only that drawing shows whether the tick was left off.
        const int before = m_bed.tray.menuSets;
        QVERIFY(m_bed.tray.click(QStringLiteral("autoStart")));
        QVERIFY(m_bed.toast.calls.contains(QStringLiteral("error:开机自动启动设置失败")));
        QTRY_VERIFY(m_bed.tray.menuSets > before);
        QVERIFY(!m_bed.tray.find(QStringLiteral("autoStart"))->checked);
    }

    // One session ends (an orderly end of the process, or the tray's quit),
    // the next one starts; what it does depends on how it was started and
    // how the last one ended.
    void startAtLoginResumesAnAccelerationTheLastSessionEndedWith_data()
    {
        QTest::addColumn<bool>("connectedAtEnd");
        QTest::addColumn<ProxyMode>("mode");
        QTest::addColumn<bool>("quitFromTray");
        QTest::addColumn<bool>("startedAtLogin");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected"); // the configuration asked for, if any
        QTest::newRow("ended accelerating") << true << ProxyMode::Smart << false << true << true
                                            << "/ssr/ssr-line/v2rayConfig/7/1";
        QTest::newRow("ended accelerating, global, quit from the tray")
            << true << ProxyMode::Global << true << true << true << "/ssr/ssr-line/v2rayConfig/7/2";
        QTest::newRow("ended disconnected") << false << ProxyMode::Global << false << true << true << "";
        QTest::newRow("ended disconnected, quit from the tray") << false << ProxyMode::Smart << true << true << true
                                                                << "";
        QTest::newRow("started by hand") << true << ProxyMode::Smart << false << false << true << "";
        QTest::newRow("not signed in") << true << ProxyMode::Smart << false << true << false << "";
    }

    void startAtLoginResumesAnAccelerationTheLastSessionEndedWith()
    {
        QFETCH(bool, connectedAtEnd);
        QFETCH(ProxyMode, mode);
        QFETCH(bool, quitFromTray);
        QFETCH(bool, startedAtLogin);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        // Sets the mode directly, without the sheet, since the dialog has its own test.
        m_state->connection().setV2rayType(mode);
        if (connectedAtEnd) {
            connectNow();
        } else {
            // Connected earlier in the session, switched off before its end.
            connectNow();
            // The connection was up and then switched off by the user, so an earlier connect in
            // the same session must not be enough to resume.
            QCoro::waitFor(m_state->pressBtn());
        }
        if (quitFromTray) {
            QVERIFY(m_bed.tray.click(QStringLiteral("exit_app")));
            // Quitting has already closed the tunnel by the time runAll() is called below. The
            // record made for an accelerating session must survive that second pass.
            QTRY_VERIFY_WITH_TIMEOUT(m_bed.window.calls.contains(QStringLiteral("destroy")), 10000);
        }
        QCoro::waitFor(ShutdownSteps::instance().runAll()); // the end of the process
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        const auto recorded = QCoro::waitFor(AppCommon::getStorage(StorageKeys::kLastSessionMode));
        // The mode is stored as its wire number, "1" for smart, and nothing at all is stored for a
        // session that ended disconnected.
        QCOMPARE(recorded, connectedAtEnd ? std::optional<QString>(QString::number(wireValue(mode))) : std::nullopt);
        m_state.reset();
        // The steps belong to the session that has just ended. They are dropped after its state is
        // gone and before the next one is made, so the new session starts with none.
        ShutdownSteps::instance().clear();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);

        // The next session.
        if (signedIn)
            QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QStringLiteral("token")));
        m_bed.loginItem.atLogin = startedAtLogin;
        // Removes the first session's configuration requests, so the comparison below counts only
        // what the new session asks for.
        m_bed.backend.server.clearRequests();
        m_state = makeState();
        if (expected.isEmpty()) {
            QTRY_VERIFY(m_bed.tray.menuSets > 0);
            QTest::qWait(300);
            QVERIFY(m_bed.backend.configRequests().isEmpty());
            QVERIFY(!m_state->isConnected());
            // Without a login the start at login waits for the home screen after the sign-in.
            QCOMPARE(m_bed.loginItem.atLogin, startedAtLogin && !signedIn);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QVERIFY(m_state->isConnected());
        QCOMPARE(m_state->v2rayType(), mode);
        QCOMPARE(m_bed.backend.configRequests(), QStringList{expected});
        QVERIFY(!m_bed.loginItem.atLogin); // once only
    }

    void endOfTheDesktopSessionIsRecordedWhenAnnounced()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        // Announces the end of the desktop session without running any shutdown step, so the
        // record has to come from the event alone.
        AppCommon::eventFire(SessionEndingEvent{});
        QTRY_COMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kLastSessionMode)), std::optional<QString>("1"));
        QVERIFY(m_state->isConnected()); // only recorded: the session may go on
        QCoro::waitFor(m_state->pressBtn());
        // A second announcement, now disconnected, must remove the "1" left by the first.
        // Otherwise the next start at login would resume an acceleration that the user had
        // switched off.
        AppCommon::eventFire(SessionEndingEvent{});
        QTRY_COMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kLastSessionMode)), std::nullopt);
    }

    void updateLineReplacesTheCache()
    {
        // Set before the new state is made, because the lines are fetched when it starts.
        m_bed.backend.lineCount = 3;
        m_state = makeState();
        QTRY_COMPARE(m_state->trayMenu().lineMenuItems().size(), 3);
        // The backend now offers one line, but the menu still holds three until the click asks for
        // them again.
        m_bed.backend.lineCount = 1;
        QVERIFY(m_bed.tray.click(QStringLiteral("updateLine")));
        QTRY_COMPARE(m_state->trayMenu().lineMenuItems().size(), 1);
        QTRY_COMPARE(m_bed.tray.find(QStringLiteral("select_line"))->submenu.size(), 1);
    }

    void failedLineFetchLeavesTheSubmenuEmptyAndRetries()
    {
        m_bed.backend.lineCount = 0;
        m_state = makeState();
        QTRY_VERIFY(m_bed.tray.find(QStringLiteral("select_line")));
        // The entry itself must exist even without lines; only its submenu is empty.
        QVERIFY(m_bed.tray.find(QStringLiteral("select_line"))->submenu.isEmpty());
        m_bed.backend.lineCount = 2;
        // An empty result must not be kept as the answer: the next rebuild of the menu asks again
        // and finds the two lines.
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_COMPARE(m_bed.tray.find(QStringLiteral("select_line"))->submenu.size(), 2);
    }

    void cleanSystemProxyWhileDisconnectedClearsIt()
    {
        // Sets the proxy from outside the client, so nothing in the state knows about it. The
        // entry must clear it all the same while disconnected.
        QProcess::execute(QStringLiteral("networksetup"),
                          {QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("10808")});
        QVERIFY(StandInProbe::socksOf(QStringLiteral("Wi-Fi")).contains(QStringLiteral("Enabled: Yes")));
        // Retried until the click succeeds, since the menu may not have been drawn yet.
        QTRY_VERIFY(m_bed.tray.click(QStringLiteral("cleanSystemProxy")));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
    }

    // The version is compared as text with 1.0.3, not by order: "1.0.2" is offered although it is
    // lower, and "1.0.3 " with a trailing space counts as different. The address is opened only
    // after a yes, and a version that is not text or a failed request asks nothing.
    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("opened");
        const QString dialog = QStringLiteral("confirm:新版本更新|有新的版本，是否需要更新？");
        QTest::newRow("current") << ScriptedBackend::envelope(Json{{"version", "1.0.3"}, {"filePath", "https://x.cn/a"}}) << true
                                 << QStringList{} << QStringList{};
        QTest::newRow("older is offered too") << ScriptedBackend::envelope(Json{{"version", "1.0.2"}, {"filePath", "https://x.cn/a"}})
                                              << true << QStringList{dialog} << QStringList{"https://x.cn/a"};
        QTest::newRow("exact comparison") << ScriptedBackend::envelope(Json{{"version", "1.0.3 "}, {"filePath", "https://x.cn/a"}})
                                          << false << QStringList{dialog} << QStringList{};
        QTest::newRow("no version text") << ScriptedBackend::envelope(Json{{"version", 103}}) << true << QStringList{} << QStringList{};
        QTest::newRow("failed request") << ScriptedBackend::envelope(nullptr, 500, "x") << true << QStringList{} << QStringList{};
    }

    void updateCheck()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, confirm);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, opened);
        // The check runs when the home state is created.
        m_bed.backend.versionReply = reply;
        m_bed.dialogs.confirmAnswer = confirm;
        m_bed.dialogs.asked.clear();
        m_bed.toast.calls.clear();
        // The state made by init() has run a check of its own, so the records are cleared before
        // the one under test.
        m_bed.backend.server.clearRequests();
        m_state = makeState();
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss")));
        // The dialog and the opened address may follow the dismiss, so they get 50 ms before the
        // lists are compared.
        QTest::qWait(50);
        // Keeps only the update dialogs, so a question about something else would not disturb the
        // comparison.
        QCOMPARE(m_bed.dialogs.asked.filter("新版本"), asked);
        QStringList urls;
        for (const QUrl &url : m_bed.opener.requested)
            urls << url.toString();
        QCOMPARE(urls, opened);
        QCOMPARE(m_bed.toast.calls.value(0), QStringLiteral("loading:正在检查版本信息..."));
        QVERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss")));
    }
};

// Runs the tests on a QCoreApplication: timers and sockets have their event loop, but no display
// is needed, as the window and tray are recording doubles.
QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
