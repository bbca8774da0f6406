#include "accounts/PasswordWorkers.h"

#include "foundation/ThreadContext.h"

#include <QThread>

PasswordWorkers::PasswordWorkers(int threads, int maxJobs, QObject *parent) : QObject(parent)
{
    const int workers = threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1);
    m_pool.setMaxThreadCount(workers);
    // A password takes tens of milliseconds of a core to hash on purpose; the
    // requests around it take microseconds each, and each passes between the
    // event loop and a database thread, waking one and then the other. The
    // hashing threads run at idle priority (SCHED_IDLE on Linux): a thread
    // woken for a request takes the core from a hash at once rather than at
    // the end of the hash's time slice, and hashes run on the time the cores
    // have left. On a machine that requests keep busy, logins are what slows
    // (and, past the jobs allowed to wait, are answered busy), not every
    // other client's requests. At a lower nice value instead, a burst of
    // logins still cost the line list a third of its requests.
    m_pool.setThreadPriority(QThread::IdlePriority);
    m_maxJobs = maxJobs > 0 ? maxJobs : 4 * workers;
}

PasswordWorkers::~PasswordWorkers()
{
    stop();
}

void PasswordWorkers::stop()
{
    m_stopping = true;
    m_pool.clear();
    m_pool.waitForDone();
}

bool PasswordWorkers::run(std::function<QVariant()> work, std::function<void(const QVariant &)> done)
{
    if (m_stopping || full())
        return false;
    ++m_jobs;
    QObject *caller = ThreadContext::current();
    m_pool.start([this, caller, work = std::move(work), done = std::move(done)] {
        const QVariant result = work();
        --m_jobs;
        QMetaObject::invokeMethod(caller, [done, result] { done(result); }, Qt::QueuedConnection);
    });
    return true;
}
