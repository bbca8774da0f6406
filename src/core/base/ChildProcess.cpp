/*
 * Coroutines that wait by looking at the process state again after each stateChanged signal, so a
 * state reached before the call is noticed too.
 */
#include "base/ChildProcess.h"

#include <QCoroSignal>
#include <QProcess>
#include <QTimer>

namespace ChildProcess {

QCoro::Task<bool> awaitStarted(QProcess &process)
{
    // Both a start and a failure to start leave the Starting state.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    // A short program may have ended by now; it still counts as started unless the error says
    // FailedToStart.
    co_return process.state() == QProcess::Running || process.error() != QProcess::FailedToStart;
}

QCoro::Task<bool> awaitEnded(QProcess &process, std::chrono::milliseconds limit)
{
    bool expired = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The kill leads to NotRunning, which ends the loop below.
    QObject::connect(&timer, &QTimer::timeout, &process, [&expired, &process] {
        expired = true;
        process.kill();
    });
    timer.start(limit);
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::stateChanged);
    co_return !expired;
}

} // namespace ChildProcess
