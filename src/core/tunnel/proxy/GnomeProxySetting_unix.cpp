/*
 * Loads the GNOME module at run time, calls the one function resolved from it and hands its object
 * to the caller as an owned setting, or null. The path is worked out on each call, so a test
 * folder must be set before open().
 */
#include "tunnel/proxy/GnomeProxySetting.h"

#include "tunnel/proxy/gnome/GnomeProxyModule.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>

namespace {

QString &directoryOverride()
{
    static QString directory;
    return directory;
}

} // namespace

namespace GnomeProxySetting {

QString modulePath()
{
    // An empty override selects the executable's folder, so setting an empty string ends an
    // override.
    const QString directory =
        directoryOverride().isEmpty() ? QCoreApplication::applicationDirPath() : directoryOverride();
    return QDir(directory).filePath(QStringLiteral(YUNDO_GNOME_PROXY_MODULE));
}

void setModuleDirectoryForTesting(const QString &directory)
{
    directoryOverride() = directory;
}

std::unique_ptr<IDesktopProxySetting> open()
{
    // Never unloaded: GLib's types, once registered, outlive any setting.
    QLibrary module(modulePath());
    const auto openSetting = reinterpret_cast<GnomeProxyModuleOpen>(module.resolve(kGnomeProxyModuleOpen));
    if (!openSetting) {
        qWarning().noquote() << QStringLiteral("[DesktopProxy] GNOME 代理设置的模块无法加载: ") + module.errorString();
        return nullptr;
    }
    // QLibrary's destructor does not unload, so the setting's code outlives `module`; a null from
    // the module passes through as null.
    return std::unique_ptr<IDesktopProxySetting>(openSetting());
}

} // namespace GnomeProxySetting
