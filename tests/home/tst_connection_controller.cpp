// The connection controller end to end: a scripted loopback backend, the real
// proxy core, the real networksetup stand-in, recording doubles for the
// window, tray, dialogs and overlay.
#include "ConsoleCapture.h"
#include "ScriptedBackend.h"
#include "StandInProbe.h"
#include "MemorySecretStore.h"
#include "RecordingNavigator.h"
#include "RecordingToast.h"
#include "RecordingTray.h"
#include "RecordingUrlOpener.h"
#include "RecordingWindowManager.h"
#include "ScriptedDialogs.h"

#include "entity/MenuStartEvent.h"
#include "home/MyHomePageState.h"
#include "platform/Facilities.h"
#include "platform/NetworksetupProxyReset.h"
#include "tunnel/V2RayCore.h"
#include "utils/AppCommon.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"
#include "utils/system_proxy_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

class TestConnectionController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptedBackend m_backend;
    RecordingToast m_toast;
    RecordingNavigator m_navigator;
    RecordingWindowManager m_window;
    RecordingTray m_tray;
    ScriptedDialogs m_dialogs;
    RecordingUrlOpener m_opener;
    std::unique_ptr<MyHomePageState> m_state;
    int m_case = 0;

    AppServices services() { return {m_toast, m_navigator, m_window, m_tray, m_dialogs, m_opener}; }

    TunnelParts tunnel()
    {
        TunnelParts parts;
        V2RayCore::Options options;
        options.workingDirectory = m_dir.filePath(QStringLiteral("core"));
        parts.core = std::make_unique<V2RayCore>(options);
        parts.systemProxyService = std::make_unique<SystemProxyService>();
        parts.proxyCleaner = std::make_unique<NetworksetupProxyReset>(parts.systemProxyService->operationQueue());
        return parts;
    }

    std::unique_ptr<MyHomePageState> makeState()
    {
        auto state = std::make_unique<MyHomePageState>(services(), tunnel());
        state->initState();
        return state;
    }

    void storeLine(const QString &id, const QString &label)
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, id));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, label));
    }

    void connectNow()
    {
        m_state->pressBtn();
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_backend.server.listen());
        Facilities::install(&m_toast, &m_navigator);
        // The stand-in is found through PATH, as the real tool is on macOS.
        qputenv("PATH", QCoreApplication::applicationDirPath().toUtf8() + ':' + qgetenv("PATH"));
    }

    void init()
    {
        // Every case starts from the stand-in's default services and fresh settings.
        ++m_case;
        qputenv("NETWORKSETUP_STATE", m_dir.filePath(QStringLiteral("networksetup-%1.state").arg(m_case)).toUtf8());
        SettingsStore::setInstance(std::make_unique<SettingsStore>(
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("prefs-%1.ini").arg(m_case)), QSettings::IniFormat),
            std::make_unique<MemorySecretStore>()));
        HttpUtils::resetForTesting();
        Api::setBaseUrl(m_backend.server.baseUrl());
        m_backend.reset();
        m_toast.calls.clear();
        m_window.calls.clear();
        m_dialogs = ScriptedDialogs();
        m_opener.requested.clear();
        m_tray = RecordingTray();
        m_state = makeState();
    }

    void cleanup()
    {
        if (m_state && m_state->isConnected())
            QCoro::waitFor(m_state->closeVpn());
        m_state.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void newStateStartsDisconnectedInSmartMode()
    {
        QVERIFY(!m_state->isConnected());
        QCOMPARE(m_state->v2rayType(), 1);
        QTRY_COMPARE(m_tray.icon, QStringLiteral("assets/menu/icon.png"));
        QTRY_COMPARE(m_tray.title, QStringLiteral("云豆VPN"));
        QVERIFY(m_window.preventClose);
        QVERIFY(m_tray.find(QStringLiteral("open_vpn")));
    }

    void noStoredLineOnlyAsksForOne()
    {
        QTRY_VERIFY(m_tray.menuSets > 0);
        m_backend.server.clearRequests();
        m_toast.calls.clear();
        QCoro::waitFor(m_state->pressBtn());
        QTRY_COMPARE(m_toast.calls, QStringList{QStringLiteral("info:请先选择加速线路！")});
        QTest::qWait(50);
        QVERIFY(m_backend.configRequests().isEmpty());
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
            m_dialogs.sheetAnswer = sheetChoice;
            QCoro::waitFor(m_state->selectV2rayTypeOptions());
            QCOMPARE(m_dialogs.asked, QStringList{"sheet:请选择加速类型|智能代理,全局代理|取消"});
            QCOMPARE(m_state->v2rayType(), 2);
        }

        QTRY_VERIFY(m_toast.calls.contains(QStringLiteral("dismiss"))); // the update check is done
        m_toast.calls.clear();
        connectNow();
        QCOMPARE(m_backend.configRequests(), QStringList{path});
        QTRY_COMPARE(m_tray.icon, icon);
        QTRY_COMPARE(m_tray.title, QStringLiteral("云豆VPN[香港-HK]"));
        QVERIFY(m_tray.find(QStringLiteral("close_vpn")));
        QVERIFY(m_toast.calls.startsWith(QStringLiteral("loading:正在获取线路信息中...")));

        // While connected the home mode selector only refuses.
        m_dialogs.asked.clear();
        m_toast.calls.clear();
        QCoro::waitFor(m_state->selectV2rayTypeOptions());
        QCOMPARE(m_toast.calls, QStringList{QStringLiteral("info:请先关闭加速后切换模式")});
        QVERIFY(m_dialogs.asked.isEmpty());

        ConsoleCapture console;
        m_toast.calls.clear();
        QElapsedTimer clock;
        clock.start();
        auto closing = m_state->pressBtn();
        QVERIFY(!m_state->isConnected()); // cleared at once
        QCOMPARE(m_toast.calls.value(0), QStringLiteral("loading:正在清除缓存..."));
        QCoro::waitFor(closing);
        QVERIFY(clock.elapsed() >= 1000); // the core is stopped a second after
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true")));
        QCOMPARE(m_toast.calls.last(), QStringLiteral("dismiss"));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        QTRY_COMPARE(m_tray.icon, QStringLiteral("assets/menu/icon.png"));
    }

    void refusedConfigurationStaysDisconnected()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        m_backend.configReply = ScriptedBackend::envelope(nullptr, 500, QStringLiteral("线路维护中"));
        QTRY_VERIFY(m_tray.menuSets > 0);
        const int before = m_tray.menuSets;
        QCoro::waitFor(m_state->getV2rayInfoAndOpen());
        QVERIFY(!m_state->isConnected());
        QVERIFY(m_toast.calls.contains(QStringLiteral("info:线路维护中")));
        QTRY_VERIFY(m_tray.menuSets > before);
        QVERIFY(!StandInProbe::proxySetEverywhere());
    }

    void secondConnectWhileOneIsUnderWayIsIgnored()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        m_state->pressBtn();
        m_state->pressBtn();
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QCOMPARE(m_backend.configRequests().size(), 1);
    }

    void closeVpnWithoutCoreStillEndsDisconnected()
    {
        ConsoleCapture console;
        QCoro::waitFor(m_state->closeVpn());
        QVERIFY(!m_state->isConnected());
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>false")));
        QCOMPARE(m_toast.calls.last(), QStringLiteral("dismiss"));
    }

    void coreKilledFromOutsideDisconnects()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        ConsoleCapture console;
        QTRY_VERIFY(m_tray.find(QStringLiteral("close_vpn")));
        // Find the core by its port and kill it as another program might.
        QProcess pkill;
        pkill.start(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-f"),
                                                 m_dir.filePath(QStringLiteral("core/xray-core"))});
        QVERIFY(pkill.waitForFinished());
        QTRY_VERIFY(!m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(m_toast.calls.contains(QStringLiteral("error:加速服务已断开，请重新连接")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QVERIFY(console.lines().contains(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>false")));
        QTRY_COMPARE(m_tray.icon, QStringLiteral("assets/menu/icon.png"));
    }

    void unusableConfigurationIsNotAConnection()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        m_backend.configReply = ScriptedBackend::envelope(Json{{"inbounds", Json::array()}}); // an object, not a text
        QCoro::waitFor(m_state->getV2rayInfoAndOpen());
        QTRY_VERIFY(m_toast.calls.contains(QStringLiteral("error:加速服务已断开，请重新连接")));
        QVERIFY(!m_state->isConnected());
        QVERIFY(!StandInProbe::proxySetEverywhere());
    }

    void refusedSystemProxyDisconnects()
    {
        // A tool that lists a service but refuses every change, as without
        // administrator rights.
        QTemporaryDir fakeDir;
        QFile fake(fakeDir.filePath(QStringLiteral("networksetup")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  -listallnetworkservices) printf 'An asterisk (*) denotes that a network service is disabled.\\nWi-Fi\\n' ;;\n"
                   "  -getsocksfirewallproxy) printf 'Enabled: No\\nServer: \\nPort: 0\\nAuthenticated Proxy Enabled: 0\\n' ;;\n"
                   "  *) echo '** Error: Command requires admin privileges.'; exit 14 ;;\n"
                   "esac\n");
        fake.close();
        fake.setPermissions(fake.permissions() | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", fakeDir.path().toUtf8() + ':' + path);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        ConsoleCapture console;
        m_state->pressBtn();
        QTRY_VERIFY_WITH_TIMEOUT(m_toast.calls.contains(QStringLiteral("error:系统代理设置失败，请检查权限")), 10000);
        QVERIFY(!m_state->isConnected());
        QVERIFY(console.lines().contains(QStringLiteral("全局代理设置失败，请检查权限。")));
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        QTRY_COMPARE(m_tray.icon, QStringLiteral("assets/menu/icon.png"));
    }

    void windowCloseHides()
    {
        QTRY_VERIFY(m_window.preventClose);
        m_window.requestClose();
        QVERIFY(m_window.calls.contains(QStringLiteral("hide")));
        QVERIFY(!m_window.calls.contains(QStringLiteral("destroy")));
    }

    void trayIconPressPopsUpTheMenu()
    {
        m_state->onTrayIconMouseDown();
        m_state->onTrayIconRightMouseDown();
        QCOMPARE(m_tray.popUps, 2);
    }

    void removedStateHearsNoMoreEvents()
    {
        QTRY_VERIFY(m_tray.menuSets > 0);
        m_state.reset();
        QVERIFY(m_tray.listeners.isEmpty());
        QVERIFY(m_window.listeners.isEmpty());
        const int before = m_tray.menuSets;
        AppCommon::eventFire(MenuStartEvent{});
        QTest::qWait(100);
        QCOMPARE(m_tray.menuSets, before);
    }

    void menuStartEventRebuildsTheTray()
    {
        QTRY_VERIFY(m_tray.menuSets > 0);
        const int before = m_tray.menuSets;
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_VERIFY(m_tray.menuSets > before);
    }

    void removedWhileConnectedTearsTheTunnelDown()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        m_state.reset(); // logout or login expiry
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void trayLineSwitchWhileConnectedReconnects()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QTRY_VERIFY(m_tray.find(QStringLiteral("lineId-9")));
        QVERIFY(m_tray.find(QStringLiteral("lineId-7"))->checked);
        ConsoleCapture console;
        QVERIFY(m_tray.click(QStringLiteral("lineId-9")));
        QTRY_COMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefLineId)), std::optional<QString>("9"));
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefRegion)), std::optional<QString>("日本-东京"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.configRequests().size() == 2, 10000);
        QCOMPARE(m_backend.configRequests().last(), QStringLiteral("/ssr/ssr-line/v2rayConfig/9/1"));
        // The new connection was asked for only after the old core was stopped.
        const int killed = console.lines().indexOf(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>true"));
        QVERIFY(killed >= 0);
        QVERIFY(console.lines().contains(QStringLiteral("菜单切换线路：9")));
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QTRY_VERIFY(m_tray.find(QStringLiteral("lineId-9")) && m_tray.find(QStringLiteral("lineId-9"))->checked);
        QTRY_COMPARE(m_tray.title, QStringLiteral("云豆VPN[日本-东京]"));
    }

    void trayModeSwitchWhileConnectedReconnectsInTheNewMode()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QVERIFY(m_tray.click(QStringLiteral("v2rayType-2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.configRequests().size() == 2, 10000);
        QCOMPARE(m_backend.configRequests().last(), QStringLiteral("/ssr/ssr-line/v2rayConfig/7/2"));
        QTRY_VERIFY(m_state->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_COMPARE(m_tray.icon, QStringLiteral("assets/menu/type2.png"));
    }

    void quitWhileConnectedEndsAfterTheDisconnect()
    {
        storeLine(QStringLiteral("7"), QStringLiteral("香港-HK"));
        connectNow();
        QVERIFY(m_tray.click(QStringLiteral("exit_app")));
        QVERIFY(!m_window.calls.contains(QStringLiteral("destroy")));
        QTRY_VERIFY_WITH_TIMEOUT(m_window.calls.contains(QStringLiteral("destroy")), 10000);
        // By the time the window goes, the proxy is cleared and the core stopped.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 5000);
    }

    void updateLineReplacesTheCache()
    {
        m_backend.lineCount = 3;
        m_state = makeState();
        QTRY_COMPARE(m_state->lineMenuItems().size(), 3);
        m_backend.lineCount = 1;
        QVERIFY(m_tray.click(QStringLiteral("updateLine")));
        QTRY_COMPARE(m_state->lineMenuItems().size(), 1);
        QTRY_COMPARE(m_tray.find(QStringLiteral("select_line"))->submenu.size(), 1);
    }

    void failedLineFetchLeavesTheSubmenuEmptyAndRetries()
    {
        m_backend.lineCount = 0;
        m_state = makeState();
        QTRY_VERIFY(m_tray.find(QStringLiteral("select_line")));
        QVERIFY(m_tray.find(QStringLiteral("select_line"))->submenu.isEmpty());
        m_backend.lineCount = 2;
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_COMPARE(m_tray.find(QStringLiteral("select_line"))->submenu.size(), 2);
    }

    void cleanSystemProxyWhileDisconnectedClearsIt()
    {
        QProcess::execute(QStringLiteral("networksetup"),
                          {QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("10808")});
        QVERIFY(StandInProbe::socksOf(QStringLiteral("Wi-Fi")).contains(QStringLiteral("Enabled: Yes")));
        QVERIFY(m_tray.click(QStringLiteral("cleanSystemProxy")) || (QTest::qWait(200), m_tray.click(QStringLiteral("cleanSystemProxy"))));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
    }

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
        m_backend.versionReply = reply;
        m_dialogs.confirmAnswer = confirm;
        m_dialogs.asked.clear();
        m_toast.calls.clear();
        m_backend.server.clearRequests();
        m_state = makeState();
        QTRY_VERIFY(m_toast.calls.contains(QStringLiteral("dismiss")));
        QTest::qWait(50);
        QCOMPARE(m_dialogs.asked.filter("新版本"), asked);
        QStringList urls;
        for (const QUrl &url : m_opener.requested)
            urls << url.toString();
        QCOMPARE(urls, opened);
        QCOMPARE(m_toast.calls.value(0), QStringLiteral("loading:正在检查版本信息..."));
        QVERIFY(m_toast.calls.contains(QStringLiteral("dismiss")));
    }
};

QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
