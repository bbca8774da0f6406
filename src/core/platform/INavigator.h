#pragma once

#include <QString>

#include <optional>

// Screens the navigator can show. Login, ServerList and Admin are the named routes.
enum class Screen {
    Splash,
    Home,
    Login,
    ServerList,
    Admin,
};

// Route name of a screen ("/login", ...); screens without a route give an empty text.
QString routeName(Screen screen);

// The screen stack of the main window.
class INavigator
{
public:
    virtual ~INavigator() = default;

    // Shows the screen on top of the current one; going back returns.
    virtual void push(Screen screen) = 0;
    // Shows the screen in place of the current one.
    virtual void replace(Screen screen) = 0;
    // Removes every screen, then shows this one.
    virtual void clearAndShow(Screen screen) = 0;
    // A back request (back button, Escape, the platform's back gesture): the
    // top screen is removed unless it declines or nothing lies beneath it.
    // True when a screen was removed.
    virtual bool back() = 0;
    // The screen on top; none before the first one is shown.
    virtual std::optional<Screen> currentScreen() const = 0;
};
