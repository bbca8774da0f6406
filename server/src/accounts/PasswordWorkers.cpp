#include "accounts/PasswordWorkers.h"

#include "foundation/ThreadContext.h"

#include <QThread>

PasswordWorkers::PasswordWorkers(int threads, int maxJobs, QObject *parent) : QObject(parent)
{
    const int workers = threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1);
    m_pool.setMaxThreadCount(workers);
    m_maxJobs = maxJobs > 0 ? maxJobs : 4 * workers;
}

PasswordWorkers::~PasswordWorkers()
{
    m_pool.clear();
    m_pool.waitForDone();
}

bool PasswordWorkers::run(std::function<QVariant()> work, std::function<void(const QVariant &)> done)
{
    if (full())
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
