/*
 * Asks libproc for the path of a process's executable; ids of zero or below and failed queries
 * give an empty string.
 */
#include "base/ProcessPath.h"

#include <QFile>

#include <libproc.h>

namespace ProcessPath {

QString executableOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int length = ::proc_pidpath(static_cast<int>(pid), path, sizeof path);
    if (length <= 0)
        return {};
    return QFile::decodeName(QByteArray(path, length));
}

} // namespace ProcessPath
