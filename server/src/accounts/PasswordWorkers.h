#pragma once

#include <QObject>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <functional>

// Threads for slow work (password hashing), so the event loop keeps answering
// while logins are checked. A bounded number of jobs run or wait.
class PasswordWorkers : public QObject
{
    Q_OBJECT

public:
    // threads 0: one less than the cores; maxJobs 0: four per thread.
    PasswordWorkers(int threads, int maxJobs, QObject *parent = nullptr);
    ~PasswordWorkers() override;

    bool full() const { return m_jobs >= m_maxJobs; }
    // Drops the jobs waiting and waits for those under way, whose results
    // still go to their callers' threads; later jobs are refused. Called
    // while those threads still run: a result sent to a thread's context
    // that is gone would be a use after free.
    void stop();
    // Runs work on a worker and hands its result to done on the calling
    // thread (the event loop, or a database worker); false, and nothing runs,
    // when the workers are full.
    bool run(std::function<QVariant()> work, std::function<void(const QVariant &)> done);

private:
    std::atomic<int> m_jobs = 0;
    std::atomic<bool> m_stopping = false;
    int m_maxJobs = 0;
    QThreadPool m_pool; // last: destroyed first, so no job outlives the members it uses
};
