/*
 * Works out the per-user directories for each platform and tightens a directory's mode before
 * handing it to V2RayCore for the final preparation.
 */
#include "platform/AppPaths.h"

#include "tunnel/V2RayCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace AppPaths {

QString stateDirectory()
{
#ifdef Q_OS_MACOS
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is treated like an unset one, so the result never depends on the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/yundo-vpn");
#endif
}

QString logDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Logs/yundo-vpn");
#else
    return stateDirectory();
#endif
}

QString preparePrivateDirectory(const QString &dir)
{
    QDir().mkpath(QFileInfo(dir).absolutePath());
#ifdef Q_OS_UNIX
    // lstat does not follow a symbolic link, so a link at this path fails the directory test and
    // its target keeps its mode. A directory of ours with mode 0755 becomes 0700 before the call
    // below.
    struct stat info {};
    const QByteArray native = QFile::encodeName(dir);
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
#endif
    return V2RayCore::preparePrivateDirectory(dir);
}

} // namespace AppPaths
