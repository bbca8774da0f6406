/*
 * Decides how the proxy address reaches the desktop and builds the object that does it.
 * createForThisSession passes two environment variables to choose, which maps them to a Kind, and
 * create turns that Kind into an object the caller owns. Manual ends each path that finds nothing
 * better, so create does not return null.
 */
#include "tunnel/SystemProxyChoice.h"

#include "tunnel/proxy/DesktopSystemProxy.h"
#include "tunnel/proxy/GnomeProxySetting.h"
#include "tunnel/proxy/KdeProxySetting.h"
#include "tunnel/proxy/ManualSystemProxy.h"
#include "tunnel/proxy/NetworksetupSystemProxy.h"

#include <QDebug>

namespace {

void log(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[DesktopProxy] ") + text;
}

// Desktops whose programs read GNOME's proxy schema.
bool readsGnomeSchema(const QString &desktop)
{
    // Names are compared whole and must be lower case here, because choose lowers the desktop list
    // before asking.
    static const QStringList names{QStringLiteral("gnome"), QStringLiteral("gnome-classic"),
                                   QStringLiteral("gnome-flashback"), QStringLiteral("ubuntu"),
                                   QStringLiteral("unity"), QStringLiteral("budgie"),
                                   QStringLiteral("cinnamon"), QStringLiteral("x-cinnamon"),
                                   QStringLiteral("pantheon")};
    return names.contains(desktop);
}

} // namespace

namespace SystemProxyChoice {

Kind choose(const QString &explicitChoice, const QString &currentDesktop)
{
    // " KDE " matches after trimming and lowering. An empty or unknown value is no error: it falls
    // through to detection.
    const QString chosen = explicitChoice.trimmed().toLower();
    if (chosen == QLatin1String("networksetup"))
        return Kind::Networksetup;
    if (chosen == QLatin1String("gnome"))
        return Kind::Gnome;
    if (chosen == QLatin1String("kde"))
        return Kind::Kde;
    if (chosen == QLatin1String("manual"))
        return Kind::Manual;
#ifdef Q_OS_MACOS
    Q_UNUSED(currentDesktop);
    return Kind::Networksetup;
#else
    // A list such as "ubuntu:GNOME", most specific first.
    for (const QString &desktop : currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The first known entry wins: "ubuntu:GNOME" stops at "ubuntu", while in "foo:KDE" the
        // unknown "foo" is passed over and the result is Kde.
        if (desktop == QLatin1String("kde"))
            return Kind::Kde;
        if (readsGnomeSchema(desktop))
            return Kind::Gnome;
    }
    return Kind::Manual;
#endif
}

std::unique_ptr<ISystemProxy> create(Kind kind, const ProxyAddress &address)
{
    switch (kind) {
    case Kind::Networksetup:
        return std::make_unique<NetworksetupSystemProxy>(address);
    case Kind::Gnome:
#ifndef Q_OS_MACOS
        // The opened setting moves into the proxy, which then owns it. On macOS this step is
        // compiled out, so Gnome ends in Manual there.
        if (auto setting = GnomeProxySetting::open())
            return std::make_unique<DesktopSystemProxy>(std::move(setting), address);
#endif
        log(QStringLiteral("GNOME 的代理设置不可用 (缺少 gsettings-desktop-schemas 或 dconf)，请手动设置代理"));
        return std::make_unique<ManualSystemProxy>(address);
    case Kind::Kde:
        return std::make_unique<DesktopSystemProxy>(std::make_unique<KdeProxySetting>(), address);
    case Kind::Manual:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum.
        break;
    }
    return std::make_unique<ManualSystemProxy>(address);
}

std::unique_ptr<ISystemProxy> createForThisSession(const ProxyAddress &address)
{
    // An unset variable reads as an empty string, so without an explicit choice the desktop
    // decides.
    return create(choose(qEnvironmentVariable("YUNDO_SYSTEM_PROXY"), qEnvironmentVariable("XDG_CURRENT_DESKTOP")), address);
}

} // namespace SystemProxyChoice
