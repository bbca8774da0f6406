#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>

class QProcess;

// Ending a process that may not want to end: SIGTERM first, SIGKILL when it
// is still there after the grace time.
namespace ProcessEnd {

// How long a process gets to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kGrace{1500};

// A child process, deleted once it has ended. While the event loop runs
// this happens in the background; when it no longer runs (the application
// is ending) it is waited for here.
void endAndDelete(QProcess *process);

// A process known only by its id, such as one a previous run of this
// program left behind. isStill() tells whether the id still names the
// process meant (it may have ended, and the id gone to another program); it
// is asked before each signal and while waiting. False when the process was
// not there to end.
QCoro::Task<bool> end(qint64 pid, std::function<bool()> isStill);

} // namespace ProcessEnd
