/*
 * Maps the named screens to their route texts, while Splash and Home leave the switch and give an
 * empty one.
 */
#include "platform/INavigator.h"

QString routeName(Screen screen)
{
    switch (screen) {
    case Screen::Login:
        return QStringLiteral("/login");
    case Screen::ServerList:
        return QStringLiteral("/serverList");
    case Screen::Admin:
        return QStringLiteral("/admin");
    case Screen::Splash:
    case Screen::Home:
        break;
    }
    return {};
}
