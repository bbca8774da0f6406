// The main road through the whole client, as a screen-reader user takes it:
// signed in on the login screen against the reference backend, a line chosen
// on the line list screen, acceleration switched on and a page fetched
// through it, then off; and the support log of it all carries no credential.
// Real parts throughout: the application with its navigator and overlay,
// the backend, the proxy core, a line server and the networksetup stand-in.
#include "Accessibility.h"
#include "LoopbackHttpServer.h"
#include "ServerHarness.h"
#include "StandInProbe.h"
#include "TestSettings.h"
#include "TiedProcess.h"

#include "MainWindow.h"
#include "MyApp.h"
#include "platform/TrayIcon.h"
#include "widgets/Navigator.h"
#include "platform/WindowManager.h"
#include "screens/SplashScreen.h"
#include "utils/AppCommon.h"
#include "utils/DebugLog.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

const QString kLineCore = QStringLiteral("/usr/bin/v2ray");
const QString kEmail = QStringLiteral("rider@example.com");
const QString kPassword = QStringLiteral("ride-pw-1");

} // namespace

class TestLinesEndToEnd : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_backend;
    HeldLoopbackPort m_linePort; // the line server takes it over
    TiedChild m_lineServer;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<MyApp> m_app;

    QWidget *screen() const { return m_app->navigator().currentWidget(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("PATH", QCoreApplication::applicationDirPath().toUtf8() + ':' + qgetenv("PATH"));
        qputenv("NETWORKSETUP_STATE", m_dir.filePath(QStringLiteral("networksetup.state")).toUtf8());
        qputenv("YUNDO_SYSTEM_PROXY", "networksetup");
        useTestSettings(m_dir.filePath(QStringLiteral("prefs.ini")));

        // One line on a loopback port of its own, served by a second core.
        const quint16 linePort = m_linePort.port();
        const QJsonArray lines{QJsonObject{{"id", 3}, {"lineName", "香港"}, {"lineRegion", "演示线路"},
                                           {"tags", "演示"}, {"address", "127.0.0.1"}, {"port", linePort},
                                           {"protocol", "vmess"},
                                           {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)}}};
        const QString seed = m_dir.filePath(QStringLiteral("seed.json"));
        QFile seedFile(seed);
        QVERIFY(seedFile.open(QIODevice::WriteOnly));
        seedFile.write(QJsonDocument(QJsonObject{{"lines", lines}}).toJson());
        seedFile.close();
        m_backend = std::make_unique<ServerProcess>(seed);
        QVERIFY2(m_backend->start(), "the reference backend did not start");
        QCOMPARE(m_backend->runTool({QStringLiteral("--add-user"), kEmail}, kPassword.toUtf8() + '\n'), 0);
        QByteArray listing;
        QCOMPARE(m_backend->runTool({QStringLiteral("--write-line-servers"), m_dir.filePath(QStringLiteral("lines"))},
                                    {}, &listing),
                 0);
        m_lineServer.process.start(kLineCore, {QStringLiteral("-config"), QString::fromUtf8(listing.trimmed())});
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::portOpen(linePort), 10000);

        HttpUtils::resetForTesting();
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(m_backend->port()));
        QVERIFY(DebugLog::install(m_dir.filePath(QStringLiteral("log"))));
    }

    void cleanupTestCase()
    {
        DebugLog::uninstall();
        m_app.reset();
        m_windowManager.reset();
        m_window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        m_backend.reset();
    }

    void signInOnTheLoginScreen()
    {
        SplashScreen::setDelayForTesting(100ms);
        m_window = std::make_unique<MainWindow>();
        m_windowManager = std::make_unique<WindowManager>(m_window.get());
        m_app = std::make_unique<MyApp>(*m_window, *m_windowManager);
        m_app->start();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Nobody signed in: the home screen's subscription panel says so and
        // its answer leads to the login screen.
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));
        QTRY_VERIFY_WITH_TIMEOUT(Accessibility::find(m_window.get(), QStringLiteral("登录信息已过期")), 10000);
        QVERIFY(Accessibility::press(m_window.get(), QStringLiteral("确定")));
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Login));

        QVERIFY(Accessibility::type(screen(), QStringLiteral("用户名"), kEmail));
        QVERIFY(Accessibility::type(screen(), QStringLiteral("密码"), kPassword));
        QVERIFY(Accessibility::press(screen(), QStringLiteral("登录")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home), 10000);
        // The keyboard follows to the screen now shown.
        QTRY_VERIFY(m_window->focusWidget() && screen()->isAncestorOf(m_window->focusWidget()));
    }

    void chooseALineSwitchOnAndBrowse()
    {
        QVERIFY(m_app);
        QWidget *home = screen();

        // The recommended panel lists the backend's line.
        QTRY_VERIFY(Accessibility::find(home, QStringLiteral("香港-演示线路 [ 0人正在连接 ]")));

        QVERIFY(Accessibility::press(home, QStringLiteral("查看所有加速节点")));
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::ServerList));
        QTRY_VERIFY(Accessibility::find(screen(), QStringLiteral("【0人】香港 - 演示线路")));
        QTRY_VERIFY(m_window->focusWidget() && m_window->focusWidget()->accessibleName() == QStringLiteral("返回"));
        QVERIFY(Accessibility::press(Accessibility::find(screen(), QStringLiteral("【0人】香港 - 演示线路")),
                                     QStringLiteral("选择")));
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));
        QTRY_VERIFY(Accessibility::find(home, QStringLiteral("已选择 香港-演示线路")));

        QVERIFY(Accessibility::press(home, QStringLiteral("开启加速")));
        QTRY_VERIFY_WITH_TIMEOUT(Accessibility::find(home, QStringLiteral("香港-演示线路 正在加速中...")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);

        LoopbackHttpServer page;
        QVERIFY(page.listen());
        page.setReply({200, "through the line", "text/plain"});
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("15"),
                                            QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:10808"),
                                            page.baseUrl(QStringLiteral("/page"))});
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 20000);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("through the line"));
        // The in-use card shows the core's own numbers, read over its API,
        // and the time since switching on.
        const auto named = [home](const QString &prefix) {
            return Accessibility::walk(QAccessible::queryAccessibleInterface(home), [&](QAccessibleInterface *node) {
                return node->text(QAccessible::Name).startsWith(prefix);
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("上传速度 ")), 10000);
        QVERIFY(named(QStringLiteral("已加速 00:00:")));
        // The tray's tooltip carries the same live numbers under its title.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->tray().toolTip().contains(QStringLiteral("\n↑ ")), 10000);
        QVERIFY2(m_app->tray().toolTip().contains(QStringLiteral("\n已加速 00:00:")), qPrintable(m_app->tray().toolTip()));

        QVERIFY(Accessibility::press(home, QStringLiteral("关闭加速")));
        QTRY_VERIFY_WITH_TIMEOUT(Accessibility::find(home, QStringLiteral("已选择 香港-演示线路")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
        QVERIFY2(!m_app->tray().toolTip().contains(QStringLiteral("↑")), qPrintable(m_app->tray().toolTip()));
    }

    // Everything the console said along that road is in the log file, and
    // none of the credentials are.
    void theLogFileCarriesNoCredential()
    {
        const std::optional<QString> token = QCoro::waitFor(AppCommon::getStorage(StorageKeys::kUserToken));
        QVERIFY(token && token->size() >= 16);

        QByteArray log;
        const QDir dir(m_dir.filePath(QStringLiteral("log")));
        for (const QString &name : dir.entryList({DebugLog::kFileName + QLatin1Char('*')}, QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            log += file.readAll();
        }

        QVERIFY2(log.contains(QStringLiteral("全局代理设置成功！").toUtf8()), log.constData());
        QVERIFY(log.contains("请求地址:"));
        for (const QString &secret : {kEmail, kPassword, *token, QStringLiteral("rider@")})
            QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(QStringLiteral("the log carries %1").arg(secret)));
    }
};

QTEST_MAIN(TestLinesEndToEnd)
#include "tst_lines_end_to_end.moc"
