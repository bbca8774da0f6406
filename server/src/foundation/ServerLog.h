#pragma once

#include "foundation/Result.h"

#include <QString>

// Sends the server's log lines to a file that is rotated by size:
// FILE, FILE.1 (the previous one) ... FILE.<keep>.
namespace ServerLog {

Result<void> writeTo(const QString &file, qint64 maxBytes, int keep);

} // namespace ServerLog
