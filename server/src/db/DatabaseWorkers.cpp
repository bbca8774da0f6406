#include "db/DatabaseWorkers.h"

#include "db/Database.h"

#include "foundation/ThreadContext.h"

#include <QEvent>

bool DatabaseWorkers::WorkerContext::event(QEvent *event)
{
    ++running;
    const bool handled = QObject::event(event);
    --running;
    return handled;
}

DatabaseWorkers::DatabaseWorkers(Database &db, int threads, int maxJobs) : m_db(db)
{
    const int count = threads > 0 ? threads : std::max(4, 4 * QThread::idealThreadCount());
    m_maxJobs = maxJobs > 0 ? maxJobs : 64 * count;
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->thread.setObjectName(QStringLiteral("database-%1").arg(i));
        worker->context = new WorkerContext;
        worker->context->moveToThread(&worker->thread);
        worker->thread.start();
        // Connected from the start: descriptors are taken while there are
        // some, and a database that cannot be reached shows in the log at once.
        // Work resumed on this thread after a hop (a hashed password, a mail
        // sent) comes back through its context, which counts it as running.
        Worker *w = worker.get();
        QMetaObject::invokeMethod(worker->context, [this, w] {
            ThreadContext::setCurrent(w->context);
            (void)m_db.connection();
        }, Qt::QueuedConnection);
        m_workers.push_back(std::move(worker));
    }
}

DatabaseWorkers::~DatabaseWorkers()
{
    m_stopping = true;
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        // Last in the thread's queue: the jobs before it see the stop and return.
        QMetaObject::invokeMethod(worker->context, [this] {
            m_db.closeThreadConnection();
            QThread::currentThread()->quit();
        }, Qt::QueuedConnection);
    }
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        worker->thread.wait();
        delete worker->context;
    }
}

bool DatabaseWorkers::run(std::function<void()> job)
{
    if (m_stopping || m_jobs.fetch_add(1) >= m_maxJobs) {
        --m_jobs;
        return false;
    }
    // The worker with the fewest jobs ahead, one at work counting as one more.
    const auto load = [](const Worker &worker) { return worker.waiting + worker.context->running; };
    Worker *least = m_workers.front().get();
    for (const std::unique_ptr<Worker> &worker : m_workers) {
        if (load(*worker) < load(*least))
            least = worker.get();
    }
    ++least->waiting;
    QMetaObject::invokeMethod(least->context, [this, least, job = std::move(job)] {
        if (!m_stopping)
            job();
        --least->waiting;
        --m_jobs;
    }, Qt::QueuedConnection);
    return true;
}
