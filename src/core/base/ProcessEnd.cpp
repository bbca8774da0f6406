/*
 * Ends processes in two steps, for a QProcess of our own or for a bare process id.
 */
#include "base/ProcessEnd.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace ProcessEnd {

void endAndDelete(QProcess *process)
{
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    process->terminate();
    if (QThread::currentThread()->loopLevel() > 0) {
        // This must come before the connect below, or it would cut the deletion too. Earlier
        // receivers no longer hear of the end.
        process->disconnect();
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        // With the process as context, the kill is dropped if the process is deleted within the
        // grace time.
        QTimer::singleShot(kGrace, process, [process] { process->kill(); });
        return;
    }
    if (!process->waitForFinished(int(kGrace.count()))) {
        process->kill();
        process->waitForFinished(int(kGrace.count()));
    }
    delete process;
}

QCoro::Task<bool> end(qint64 pid, std::function<bool()> isStill)
{
    if (!isStill())
        co_return false;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const QDeadlineTimer deadline(kGrace);
    while (isStill() && !deadline.hasExpired())
        co_await QCoro::sleepFor(50ms);
    if (isStill())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    // True means that the process was there and was signalled; the end after SIGKILL is not
    // awaited.
    co_return true;
}

} // namespace ProcessEnd
