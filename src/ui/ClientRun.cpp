#include "ClientRun.h"

#include "MainWindow.h"
#include "MyApp.h"
#include "WindowSetUp.h"
#include "base/AppPaths.h"
#include "platform/QuitSignals.h"
#include "base/ShutdownSteps.h"
#include "platform/SingleInstance.h"
#include "platform/ToastOverlay.h"
#include "platform/WindowManager.h"
#include "tunnel/TunnelRecovery.h"
#include "tunnel/V2RayCore.h"
#include "utils/DebugLog.h"
#include "utils/http/EndpointSelection.h"

#include <QApplication>
#include <QCoroTask>
#include <QDebug>

int runClient(QApplication &app, const ClientRunOptions &options)
{
    // One client per user: a second launch brings this one's window forward.
    SingleInstance instance;
    if (!instance.claim())
        return 0;

    // From here on the console is also kept in a file for support.
    if (const Result<> logged = DebugLog::install(AppPaths::logDirectory()); !logged)
        qWarning().noquote() << QStringLiteral("log file not kept: ") + logged.error();

    MyApp::applyTheme();
    MainWindow window;
    if (options.onWindow)
        options.onWindow(window);
    WindowManager windowManager(&window);
    QObject::connect(&instance, &SingleInstance::showRequested, &windowManager, [&windowManager] {
        windowManager.show();
    });
    windowManager.waitUntilReadyToShow([&windowManager] { return windowSetUp(windowManager); });

    initBaseUrl(); // runs alongside the splash; requests read the base URL it settles on

    ShutdownSteps &shutdownSteps = ShutdownSteps::instance();
    MyApp myApp(window, windowManager, shutdownSteps);
    myApp.start();
    // What a client that was killed while connected left in place is undone
    // while the splash shows.
    TunnelRecovery::run(myApp.toast(), V2RayCore::defaultWorkingDirectory());
    if (options.openAdmin)
        myApp.openOverHome(Screen::Admin);

    // A termination signal ends the application like the quit entry does,
    // whatever screen is shown and whether closing is prevented.
    QuitSignals::install([&windowManager](int) { windowManager.destroy(); });

    const int exitCode = app.exec();
    // Whatever ended the loop, registered work (clearing the system proxy,
    // stopping the core) finishes before the process does, within a limit.
    QCoro::waitFor(shutdownSteps.runAll());
    return exitCode;
}
