#pragma once

#include "base/Result.h"

#include <QString>

// The debug console, and its copy for support: every message goes, with
// credentials masked (LogRedaction), to the console as before and to a
// rotated log file ("yundo-vpn.log", 1 MB x 3, mode 0600) in the given
// directory, which is made private (0700).
namespace DebugLog {

inline const QString kFileName = QStringLiteral("yundo-vpn.log");

// Installs the message handler. Fails with the reason when the log file
// cannot be kept (the console still works).
Result<> install(const QString &directory);

// Restores the handler that was in place before install().
void uninstall();

} // namespace DebugLog
