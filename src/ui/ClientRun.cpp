#include "ClientRun.h"

#include "MainWindow.h"
#include "MyApp.h"
#include "WindowSetUp.h"
#include "base/AppPaths.h"
#include "platform/QuitSignals.h"
#include "base/ShutdownSteps.h"
#include "platform/SingleInstance.h"
#include "platform/WakeEvents.h"
#include "widgets/FirstFrame.h"
#include "widgets/ToastOverlay.h"
#include "platform/WindowManager.h"
#include "tunnel/Tunnel.h"
#include "tunnel/TunnelRecovery.h"
#include "tunnel/TunnelWatch.h"
#include "tunnel/V2RayCore.h"
#include "utils/DebugLog.h"
#include "utils/http/EndpointSelection.h"

#include "entity/SessionEndingEvent.h"
#include "utils/AppCommon.h"

#include <QApplication>
#include <QCoroTask>
#include <QDebug>
#include <QSessionManager>
#include <QSystemTrayIcon>

int runClient(QApplication &app, const ClientRunOptions &options)
{
    const auto phaseDone = [&options](const char *phase) {
        if (options.onPhase)
            options.onPhase(phase);
    };
    // One client per user: a second launch brings this one's window forward.
    SingleInstance instance;
    if (!instance.claim())
        return 0;

    // From here on the console is also kept in a file for support.
    if (const Result<> logged = DebugLog::install(AppPaths::logDirectory()); !logged)
        qWarning().noquote() << QStringLiteral("log file not kept: ") + logged.error();

    MyApp::applyTheme();
    phaseDone("app");
    phaseDone("settings");
    MainWindow window;
    if (options.onWindow)
        options.onWindow(window);
    WindowManager windowManager(&window);
    QObject::connect(&instance, &SingleInstance::showRequested, &windowManager, [&windowManager] {
        windowManager.show();
    });
    // Started at login, the client waits in the tray; without a tray the
    // window is the only way to it.
    const bool showWindow = !options.startedAtLogin || !QSystemTrayIcon::isSystemTrayAvailable();
    if (options.startedAtLogin)
        qDebug().noquote() << (showWindow ? QStringLiteral("[Autostart] 开机自动启动，没有系统托盘，显示主窗口")
                                          : QStringLiteral("[Autostart] 开机自动启动，主窗口隐藏在系统托盘"));
    windowManager.waitUntilReadyToShow(
        [&windowManager, showWindow] { return windowSetUp(windowManager, showWindow); });

    ShutdownSteps &shutdownSteps = ShutdownSteps::instance();
    // Each home screen's connection is checked after the machine wakes and
    // when the network changes.
    const TunnelFactory makeTunnel = [&shutdownSteps] {
        std::unique_ptr<Tunnel> tunnel = Tunnel::createDefault(shutdownSteps);
        tunnel->watch().setWakeEvents(std::make_unique<WakeEvents>());
        return tunnel;
    };
    MyApp myApp(window, windowManager, shutdownSteps, makeTunnel);
    if (options.startedAtLogin)
        myApp.loginItem().markStartedAtLogin();
    myApp.start();
    // Once the splash is on screen, neither being needed for its first
    // frame: the endpoint check runs alongside the splash (requests read the
    // base URL it settles on), and what a client that was killed while
    // connected left in place is undone while the splash shows. A window
    // kept hidden has no frame to wait for.
    using namespace std::chrono_literals;
    FirstFrame::whenPainted(&window, [&myApp] {
        initBaseUrl();
        TunnelRecovery::run(myApp.toast(), V2RayCore::knownWorkingDirectories());
    }, showWindow ? 1000ms : 0ms);
    if (options.openAdmin)
        myApp.openOverHome(Screen::Admin);

    // A termination signal ends the application like the quit entry does,
    // whatever screen is shown and whether closing is prevented.
    QuitSignals::install([&windowManager](int) { windowManager.destroy(); });
    // The desktop session is ending: whether it ends accelerating is
    // recorded now, in case the end does not leave time for the quit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [](QSessionManager &) { AppCommon::eventFire(SessionEndingEvent{}); });

    phaseDone("window");
    const int exitCode = app.exec();
    // Whatever ended the loop, registered work (clearing the system proxy,
    // stopping the core) finishes before the process does, within a limit.
    QCoro::waitFor(shutdownSteps.runAll());
    return exitCode;
}
