/*
 * Keeps a list of shutdown work and runs it once, concurrently, within a time limit. runAll
 * empties the list, starts a runOne coroutine for each entry whose owner is alive, then polls a
 * shared counter that each runOne lowers when its step completes.
 */
#include "base/ShutdownSteps.h"

#include <QCoroTimer>
#include <QDeadlineTimer>

namespace {

struct Pending {
    int remaining = 0;
};

// Both parameters are taken by value so that the coroutine itself keeps the step and the counter
// alive, even when runAll has already returned at its limit.
QCoro::Task<> runOne(ShutdownSteps::Step step, std::shared_ptr<Pending> pending)
{
    co_await step();
    --pending->remaining;
}

} // namespace

ShutdownSteps &ShutdownSteps::instance()
{
    static ShutdownSteps steps;
    return steps;
}

int ShutdownSteps::add(QObject *owner, Step step)
{
    const int id = m_nextId++;
    m_entries.append({id, QPointer<QObject>(owner), std::move(step)});
    return id;
}

void ShutdownSteps::remove(int id)
{
    m_entries.removeIf([id](const Entry &entry) { return entry.id == id; });
}

int ShutdownSteps::count() const
{
    int alive = 0;
    for (const Entry &entry : m_entries)
        alive += entry.owner.isNull() ? 0 : 1;
    return alive;
}

void ShutdownSteps::clear()
{
    m_entries.clear();
    m_hasRun = false;
}

QCoro::Task<> ShutdownSteps::runAll(std::chrono::milliseconds limit)
{
    const QList<Entry> entries = std::exchange(m_entries, {});
    auto pending = std::make_shared<Pending>();
    for (const Entry &entry : entries) {
        if (entry.owner.isNull())
            continue;
        // Counted before the start, because a step that never suspends lowers the counter inside
        // the call below.
        ++pending->remaining;
        runOne(entry.step, pending); // started now, all at once; watched through `pending`
    }

    QDeadlineTimer deadline(limit);
    while (pending->remaining > 0 && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    m_hasRun = true;
}
