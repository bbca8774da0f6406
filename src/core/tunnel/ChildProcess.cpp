#include "tunnel/ChildProcess.h"

#include <QCoroSignal>
#include <QProcess>

namespace ChildProcess {

QCoro::Task<bool> awaitStarted(QProcess &process)
{
    // Both a start and a failure to start leave the Starting state.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    co_return process.state() == QProcess::Running || process.error() != QProcess::FailedToStart;
}

QCoro::Task<> awaitEnded(QProcess &process)
{
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::stateChanged);
}

} // namespace ChildProcess
