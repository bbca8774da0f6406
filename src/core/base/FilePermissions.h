#pragma once

#include <QString>

namespace FilePermissions {

// What "chmod +x FILE" does, without starting a process: the execute bit is
// added for owner, group and others, except where the umask withholds it.
// False when the file's mode could not be read or changed.
bool addExecute(const QString &path);

} // namespace FilePermissions
