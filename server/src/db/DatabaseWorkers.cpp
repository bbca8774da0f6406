#include "db/DatabaseWorkers.h"

#include "db/Database.h"

#include <QAbstractEventDispatcher>
#include <QObject>

DatabaseWorkers::DatabaseWorkers(Database &db, int threads, int maxJobs) : m_db(db)
{
    const int count = threads > 0 ? threads : std::max(4, 4 * QThread::idealThreadCount());
    m_maxJobs = maxJobs > 0 ? maxJobs : 64 * count;
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->thread.setObjectName(QStringLiteral("database-%1").arg(i));
        worker->context = new QObject;
        worker->context->moveToThread(&worker->thread);
        worker->thread.start();
        // Connected from the start: descriptors are taken while there are
        // some, and a database that cannot be reached shows in the log at once.
        // A worker counts as idle only while it waits for events: a job resumed
        // after a hop (a hashed password, a mail sent) makes it busy as well.
        Worker *w = worker.get();
        QMetaObject::invokeMethod(worker->context, [this, w] {
            QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance();
            QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock, w->context, [w] { w->idle = true; },
                             Qt::DirectConnection);
            QObject::connect(events, &QAbstractEventDispatcher::awake, w->context, [w] { w->idle = false; },
                             Qt::DirectConnection);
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
    const auto load = [](const Worker &worker) { return worker.waiting + (worker.idle ? 0 : 1); };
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
