/*
 * Gathers token look-ups from concurrent requests into batches, so one statement answers many.
 * lookUp() queues a token and, if a look-up slot is free, takes a batch and starts it on a
 * database worker. That worker answers its batch, then takes the next one from the queue, and
 * gives its slot back when nothing waits. The queue and the count of slots are shared between
 * threads and change only under the mutex.
 */
#include "accounts/TokenLookups.h"

#include "db/DatabaseWorkers.h"

#include <algorithm>
#include <utility>

namespace {

// As many as the workers would queue for one thread: beyond it the server is
// busy for token requests as it is for any other.
constexpr qsizetype kMaxWaiting = 64 * AccountStore::kMaxTokensAtOnce;

} // namespace

TokenLookups::TokenLookups(const AccountStore &accounts, DatabaseWorkers &workers, const Clock &clock,
                           int maxRunning)
    : m_accounts(accounts), m_workers(workers), m_clock(clock), m_maxRunning(maxRunning)
{
}

bool TokenLookups::lookUp(const QString &tokenHash, Done done)
{
    QList<Waiting> batch;
    {
        const QMutexLocker lock(&m_mutex);
        // The limit is 64 * 64 = 4096 waiting tokens.
        if (m_waiting.size() >= kMaxWaiting)
            return false;
        m_waiting.append(Waiting{tokenHash, std::move(done)});
        const int workers = m_workers.threadCount();
        // All slots are taken, so a running look-up will pick this token up when it finishes its
        // batch.
        if (m_running >= (m_maxRunning > 0 ? std::min(m_maxRunning, workers) : workers))
            return true;
        ++m_running;
        batch = takeWaiting();
    }
    // Called after the lock is released, since start() takes the same non-recursive mutex.
    start(std::move(batch));
    return true;
}

QList<TokenLookups::Waiting> TokenLookups::takeWaiting()
{
    // With 100 waiting, the oldest 64 are taken and 36 stay queued.
    const qsizetype taken = std::min<qsizetype>(m_waiting.size(), AccountStore::kMaxTokensAtOnce);
    QList<Waiting> batch = m_waiting.first(taken);
    m_waiting.remove(0, taken);
    return batch;
}

void TokenLookups::start(QList<Waiting> batch)
{
    // The batch is copied into the job, as it is still needed below if the workers refuse it.
    const bool queued = m_workers.run([this, batch] {
        lookUpNow(batch);
        QList<Waiting> next;
        {
            const QMutexLocker lock(&m_mutex);
            if (m_waiting.isEmpty()) {
                // Checked and released under one lock, so a token cannot be queued in between and
                // left with no look-up.
                --m_running;
                return;
            }
            next = takeWaiting();
        }
        start(std::move(next));
    });
    if (queued)
        return;
    // Those still waiting would have no look-up to start theirs.
    {
        const QMutexLocker lock(&m_mutex);
        --m_running;
        batch.append(std::exchange(m_waiting, {}));
    }
    // Run outside the lock, so a callback may call lookUp() again.
    for (const Waiting &waiting : std::as_const(batch))
        waiting.done(failure(QStringLiteral("the database workers are full")), false);
}

void TokenLookups::lookUpNow(const QList<Waiting> &batch)
{
    QStringList hashes;
    for (const Waiting &waiting : batch)
        hashes.append(waiting.tokenHash);
    const Result<QHash<QString, AccountRecord>> found = m_accounts.accountsByTokens(hashes, m_clock.secs());
    const bool shared = batch.size() > 1;
    for (const Waiting &waiting : batch) {
        if (!found) {
            waiting.done(failure(found.error()), shared);
        } else if (const auto account = found->constFind(waiting.tokenHash); account != found->cend()) {
            waiting.done(std::optional<AccountRecord>(*account), shared);
        } else {
            waiting.done(std::optional<AccountRecord>(), shared);
        }
    }
}
