/*
 * Adds execute bits to a file's mode as far as the process's umask allows. addExecute() reads the
 * mode, gets the umask from currentUmask(), which leaves the parsing to umaskIn(), and lets
 * withExecute() compute the new mode. An unreadable umask is not an error, only a different rule.
 */
#include "base/FilePermissions.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace FilePermissions {

uint withExecute(uint mode, std::optional<uint> umask)
{
    // With umask 077, mode 0644 becomes 0744. With no umask, the read bits are shifted down to the
    // execute places: 0640 gives 0110 and so 0750.
    const uint execute = umask ? (0111 & ~*umask) : ((mode & 0444) >> 2);
    return (mode & 07777) | execute;
}

std::optional<uint> umaskIn(QByteArrayView status)
{
    static constexpr QByteArrayView kKey("Umask:");
    for (qsizetype start = 0; start < status.size();) {
        qsizetype end = status.indexOf('\n', start);
        if (end < 0)
            end = status.size();
        const QByteArrayView line = status.sliced(start, end - start);
        start = end + 1;
        if (!line.startsWith(kKey))
            continue;
        bool ok = false;
        // The value is octal, so "0022" is read as 18.
        const uint mask = line.sliced(kKey.size()).trimmed().toUInt(&ok, 8);
        if (!ok || mask > 0777)
            return std::nullopt;
        return mask;
    }
    return std::nullopt;
}

std::optional<uint> currentUmask()
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file of the proc filesystem: its size reads as 0, so read to the end.
    return umaskIn(status.readAll());
#else
    return std::nullopt;
#endif
}

bool addExecute(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return false;
    const mode_t before = info.st_mode & 07777;
    const mode_t mode = withExecute(before, currentUmask());
    // A mode that already fits needs no chmod(), so this succeeds even where changing it would be
    // refused.
    return mode == before || ::chmod(native.constData(), mode) == 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

} // namespace FilePermissions
