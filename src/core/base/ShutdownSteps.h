#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// Work that must finish before the process ends (for example clearing the
// system proxy and stopping the core). Every orderly end of the process —
// the window destroyed, the platform's quit, SIGTERM, SIGINT, SIGHUP — runs
// the registered steps once, all at the same time, and ends when they have
// all completed or the time limit has passed, whichever comes first.
class ShutdownSteps
{
public:
    using Step = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::milliseconds kDefaultLimit{4000};

    static ShutdownSteps &instance();

    // Registers a step for as long as the owner lives; destroying the owner
    // (or calling remove) withdraws it. Returns an id for remove().
    int add(QObject *owner, Step step);
    void remove(int id);

    // Runs every registered step concurrently and completes when all are
    // done or after the limit. Steps are withdrawn before they run, so a
    // second run finds nothing to do.
    QCoro::Task<> runAll(std::chrono::milliseconds limit = kDefaultLimit);

    int count() const;
    // True once runAll has completed: the application is ending and no event
    // loop runs any more, so work left to it would never happen.
    bool hasRun() const { return m_hasRun; }
    // Tests: forget every step, and that they ran.
    void clear();

private:
    struct Entry {
        int id;
        QPointer<QObject> owner;
        Step step;
    };
    QList<Entry> m_entries;
    int m_nextId = 1;
    bool m_hasRun = false;
};
