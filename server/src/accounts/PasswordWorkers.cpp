#include "accounts/PasswordWorkers.h"

#include "foundation/ThreadContext.h"

#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A password takes tens of milliseconds of a core to hash on purpose; the
// requests around it take microseconds each. The hashing threads run at a
// lower priority, so that a burst of logins on a busy machine slows the
// logins themselves rather than every other client's requests; on an idle
// core they run at full speed.
constexpr int kHashingNice = 10;

void yieldToRequests()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux the nice value belongs to the thread, not to the process.
    ::setpriority(PRIO_PROCESS, ::gettid(), kHashingNice);
}

} // namespace

PasswordWorkers::PasswordWorkers(int threads, int maxJobs, QObject *parent) : QObject(parent)
{
    const int workers = threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1);
    m_pool.setMaxThreadCount(workers);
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
        yieldToRequests();
        const QVariant result = work();
        --m_jobs;
        QMetaObject::invokeMethod(caller, [done, result] { done(result); }, Qt::QueuedConnection);
    });
    return true;
}
