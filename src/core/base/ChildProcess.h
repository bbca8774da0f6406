#pragma once

#include <QCoroTask>

#include <chrono>

class QProcess;

// Waiting on short child processes without blocking the event loop. Unlike
// waiting for QProcess::started alone, these also return when a program
// cannot be started at all.
namespace ChildProcess {

// After QProcess::start: true once the program runs (or already ran),
// false when it could not be started.
QCoro::Task<bool> awaitStarted(QProcess &process);

// Completes when the process is no longer running; at once if it is not. A
// process still running after the limit is killed, and the answer is false.
QCoro::Task<bool> awaitEnded(QProcess &process, std::chrono::milliseconds limit);

} // namespace ChildProcess
