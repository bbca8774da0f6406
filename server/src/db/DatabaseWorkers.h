#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Database;

// Threads for the store's statements, each with its own connection, so the
// event loop only parses, routes and writes. A job goes to the thread with
// the fewest jobs ahead of it, so one slow statement holds up its own thread
// and no other. Each thread runs an event loop: a job that hands work elsewhere
// (a password to hash, a mail to send) is resumed on the thread it left.
class DatabaseWorkers
{
public:
    // threads 0: four per processor core, at least four (threads mostly wait
    // for the database); maxJobs 0: 64 per thread.
    DatabaseWorkers(Database &db, int threads, int maxJobs);
    ~DatabaseWorkers(); // finishes the jobs under way, drops those waiting
    DatabaseWorkers(const DatabaseWorkers &) = delete;
    DatabaseWorkers &operator=(const DatabaseWorkers &) = delete;

    int threadCount() const { return int(m_workers.size()); }
    // Runs job on a worker thread; false, and nothing runs, when the workers are full.
    bool run(std::function<void()> job);

private:
    // Lives in its worker's thread: the target of its jobs and of the work
    // resumed there, which it counts while it runs.
    class WorkerContext : public QObject
    {
    public:
        std::atomic<int> running = 0;

    protected:
        bool event(QEvent *event) override;
    };
    struct Worker {
        QThread thread;
        WorkerContext *context = nullptr;
        std::atomic<int> waiting = 0; // jobs sent and not yet returned
    };

    Database &m_db;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<int> m_jobs = 0;
    std::atomic<bool> m_stopping = false;
    int m_maxJobs = 0;
};
