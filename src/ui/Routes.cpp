/*
 * Gives the navigator a factory for each screen, so registering builds no widget. The factories
 * hold references to the navigator, services, device id and shutdown steps, all of which must
 * outlive any use of them; MyApp deletes the navigator first for this reason.
 */
#include "Routes.h"

#include "admin/AdminPage.h"
#include "home/MyHomePage.h"
#include "lines/ServerListPage.h"
#include "login/LoginPage.h"
#include "platform/AppServices.h"
#include "widgets/Navigator.h"
#include "screens/SplashScreen.h"

void registerRoutes(Navigator &navigator, const AppServices &services, IDeviceId &deviceId,
                    ShutdownSteps &shutdownSteps, TunnelFactory makeTunnel)
{
    navigator.registerScreen(Screen::Splash, [&navigator] { return new SplashScreen(navigator); });

    // The home screen declines every back request: it is left only by
    // replacement or by a screen pushed on top.
    navigator.registerScreen(
        Screen::Home,
        [&services, &shutdownSteps, makeTunnel = std::move(makeTunnel)] {
            // The factory runs makeTunnel() anew for each home screen, so no two screens share a
            // tunnel through this call.
            return new MyHomePage(services, makeTunnel(), shutdownSteps);
        },
        {.refusesBack = true});

    navigator.registerScreen(Screen::Login, [&services, &deviceId] { return createLoginPage(services, deviceId); });
    navigator.registerScreen(Screen::ServerList, [&services] { return new ServerListPage(services); });
    navigator.registerScreen(Screen::Admin, [&services] { return new AdminPage(services); });
}
