/*
 * Reads the link /proc/PID/exe for a process's executable.
 */
#include "base/ProcessPath.h"

#include <QFile>

#include <climits>
#include <unistd.h>

namespace ProcessPath {

QString executableOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX];
    // readlink() writes no terminating zero, so the returned length alone marks the end of the
    // path.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    return QFile::decodeName(QByteArray(target, length));
}

} // namespace ProcessPath
