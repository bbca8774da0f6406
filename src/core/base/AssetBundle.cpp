/*
 * Turns asset names into file paths below one root, which is either the folder set for tests or
 * the one found from the executable's location. No path is checked for an existing asset.
 */
#include "base/AssetBundle.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString &overrideRoot()
{
    static QString root;
    return root;
}

} // namespace

namespace AssetBundle {

QString root()
{
    if (!overrideRoot().isEmpty())
        return overrideRoot();
    const QDir appDir(QCoreApplication::applicationDirPath());
#ifdef Q_OS_MACOS
    // Without this folder in the bundle, the one beside the executable is used.
    if (appDir.exists(QStringLiteral("../Resources/assets")))
        return QDir::cleanPath(appDir.filePath(QStringLiteral("../Resources/assets")));
#endif
    return appDir.filePath(QStringLiteral("assets"));
}

QString path(const QString &assetName)
{
    return pathIn(root(), assetName);
}

QString pathIn(const QString &root, const QString &assetName)
{
    QString relative = assetName;
    // The root already stands for "assets/", so those 7 characters go: "assets/menu/icon.png"
    // becomes "menu/icon.png" below the root.
    if (relative.startsWith(QLatin1String("assets/")))
        relative.remove(0, 7);
    return QDir(root).filePath(relative);
}

void setRootForTesting(const QString &root)
{
    overrideRoot() = root;
}

} // namespace AssetBundle
