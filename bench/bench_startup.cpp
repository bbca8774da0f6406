// Time from the application object's creation to the splash on screen, the
// part of start-up that is the client's own. Target: well under 300 ms.
#include "MainWindow.h"
#include "MyApp.h"
#include "WindowSetUp.h"
#include "platform/WindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    constexpr qint64 kTargetMs = 300;

    QElapsedTimer clock;
    clock.start();
    MyApp::applyTheme();
    MainWindow window;
    WindowManager windowManager(&window);
    windowManager.waitUntilReadyToShow([&windowManager] { return windowSetUp(windowManager); });
    MyApp myApp(window, windowManager);
    myApp.start();
    const bool shown = QTest::qWaitFor(
        [&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
    const qint64 elapsed = clock.elapsed();

    std::printf("start-up to splash: %lld ms (target <= %lld ms): %s\n", static_cast<long long>(elapsed),
                static_cast<long long>(kTargetMs), shown && elapsed <= kTargetMs ? "met" : "MISSED");
    return shown && elapsed <= kTargetMs ? 0 : 1;
}
