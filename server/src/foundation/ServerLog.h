#pragma once

#include "foundation/Result.h"

#include <QString>

// The server's log lines, each stamped with its local time: to standard error,
// or to a file that is rotated by size: FILE, FILE.1 (the previous one) ...
// FILE.<keep>.
//
// A busy server logs a line per request, from every thread; written one at a
// time they would cost a system call each. Informational lines are therefore
// gathered and written together: by flush(), which the server calls before the
// replies they describe go out, and otherwise on the event loop's next turn
// after the first of them. Warnings and worse are written at once, and what is
// gathered is written when the application ends in order.
namespace ServerLog {

// From here on, every log line of the process goes to `file`, or to standard
// error when it is empty. The first call takes over Qt's message handler;
// a later one moves the log (what was gathered goes to the old place first).
Result<void> writeTo(const QString &file = {}, qint64 maxBytes = 0, int keep = 0);

// Writes what was gathered, from any thread.
void flush();

} // namespace ServerLog
