#include "base/FilePermissions.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace FilePermissions {

bool addExecute(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return false;
    // The umask can only be read by setting it; it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = (info.st_mode & 07777) | (0111 & ~mask);
    return mode == (info.st_mode & 07777) || ::chmod(native.constData(), mode) == 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

} // namespace FilePermissions
