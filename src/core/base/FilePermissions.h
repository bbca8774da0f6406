#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace FilePermissions {

// What "chmod +x FILE" does, without starting a process: the execute bit is
// added for owner, group and others, except where the umask withholds it.
// False when the file's mode could not be read or changed.
bool addExecute(const QString &path);

// The mode "chmod +x" gives a file of this mode. Without a known umask, the
// execute bit goes to each class that may read the file: a umask that
// withheld reading most likely withholds executing too.
uint withExecute(uint mode, std::optional<uint> umask);

// The process's umask, read without changing it (setting it, even at once
// back, would race with threads creating files): the "Umask:" line of
// /proc/self/status. Nothing where the kernel does not show it (before
// Linux 4.7, macOS).
std::optional<uint> currentUmask();
// The umask in the text of a /proc/PID/status.
std::optional<uint> umaskIn(QByteArrayView status);

} // namespace FilePermissions
