#pragma once

#include <QString>

namespace ProcessPath {

// The executable a running process of this user was started from, as the
// system reports it; empty when there is no such process (or it has ended
// and only waits to be reaped). One implementation per platform.
QString executableOf(qint64 pid);

} // namespace ProcessPath
