/*
 * Derives per-user folders from the environment and the platform, and makes such folders private
 * on disk. The location functions create nothing; runtimeDirectory() also inspects the folder it
 * is about to return. preparePrivateDirectory() does the lenient work, making parents and
 * narrowing the mode, then hands over to makePrivateDirectory(), whose strict checks give the
 * final answer. Outside Unix only the creation itself can fail.
 */
#include "base/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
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
    // A relative value counts as unset, since it would move the state along with the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/yundo-vpn");
#endif
}

std::optional<QString> runtimeDirectory()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return std::nullopt;
    // lstat() does not follow a link, so a link fails the directory test. The mask 07777 keeps the
    // setuid, setgid and sticky bits, so 01700 is refused just as 0755 is.
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return std::nullopt;
    return QDir::cleanPath(dir);
#else
    return std::nullopt;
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

Result<> makePrivateDirectory(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Creating first and asking afterwards leaves no gap between a test for existence and the
    // creation. EEXIST is no failure here: whatever has the name goes through the same checks
    // below as a new directory.
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken bits away; ours is exactly 0700.
        if (::chmod(native.constData(), 0700) != 0)
            return Failure{QStringLiteral("cannot set the mode of %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    } else if (errno != EEXIST) {
        return Failure{QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return Failure{QStringLiteral("cannot inspect %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    if (!S_ISDIR(info.st_mode))
        return Failure{QStringLiteral("%1 is not a directory").arg(path)};
    if (info.st_uid != ::geteuid())
        return Failure{QStringLiteral("%1 is not owned by the current user").arg(path)};
    if ((info.st_mode & 07777) != 0700)
        return Failure{QStringLiteral("%1 has mode %2, not 0700").arg(path, QString::number(info.st_mode & 07777, 8))};
    return {};
#else
    if (!QDir().mkpath(path))
        return Failure{QStringLiteral("cannot create %1").arg(path)};
    return {};
#endif
}

Result<> preparePrivateDirectory(const QString &dir)
{
    // Only the parents are made here, with the usual mode; the last folder is left to mkdir() with
    // 0700.
    QDir().mkpath(QFileInfo(dir).absolutePath());
#ifdef Q_OS_UNIX
    struct stat info {};
    const QByteArray native = QFile::encodeName(dir);
    // The result of chmod() may be dropped, because makePrivateDirectory() reads the mode again
    // and refuses a wrong one.
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
#endif
    return makePrivateDirectory(dir);
}

} // namespace AppPaths
