/*
 * Applies the window's settings in a fixed order as a coroutine, with show() last so that the
 * window appears with its title and title bar settled.
 */
#include "WindowSetUp.h"

#include "BuildConfig.h"
#include "platform/IWindowManager.h"

QCoro::Task<> windowSetUp(IWindowManager &windowManager, bool show)
{
    co_await windowManager.focus();
    windowManager.setResizable(false);
    windowManager.setMaximizable(false);
    windowManager.setHasShadow(true);
    co_await windowManager.setTitleBarHidden(true);
    co_await windowManager.setTitle(QStringLiteral("云豆VPN_") + BuildConfig::kAppVersion);
    if (show)
        co_await windowManager.show();
}
