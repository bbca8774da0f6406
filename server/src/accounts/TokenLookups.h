#pragma once

#include "accounts/AccountStore.h"

#include <QList>
#include <QMutex>

#include <functional>

class DatabaseWorkers;

// The accounts behind request tokens, looked up many at a time. While
// `maxRunning` look-ups run, tokens that come in wait, and
// the next look-up takes all that waited (up to the store's limit) in one
// statement: a busy server makes one round trip to the database for many
// requests rather than one each, which is what a database on another host
// charges for. An idle server looks a token up at once. Every look-up reads
// the store after its request came in, so a session ended before it (logout,
// a new password) is refused at once, exactly as with a statement per request.
class TokenLookups
{
public:
    using Found = Result<std::optional<AccountRecord>>;
    // Runs on a database worker, or at once with a failure when the workers
    // are full. shared: the same look-up answered other requests too.
    using Done = std::function<void(const Found &found, bool shared)>;

    // maxRunning 0, or more than there are database workers: one per worker.
    TokenLookups(const AccountStore &accounts, DatabaseWorkers &workers, const Clock &clock, int maxRunning = 0);

    // From any thread. False, and done never runs, when too many tokens wait already.
    bool lookUp(const QString &tokenHash, Done done);

private:
    struct Waiting {
        QString tokenHash;
        Done done;
    };
    // Takes the tokens waiting, up to the store's limit, under the lock.
    QList<Waiting> takeWaiting();
    // Looks the batch up on a worker; when it is done, the worker starts the
    // next batch of those that waited meanwhile (no trip through the loop).
    void start(QList<Waiting> batch);
    void lookUpNow(const QList<Waiting> &batch);

    const AccountStore &m_accounts;
    DatabaseWorkers &m_workers;
    const Clock &m_clock;
    const int m_maxRunning;
    QMutex m_mutex;
    QList<Waiting> m_waiting; // under m_mutex
    int m_running = 0;        // under m_mutex: look-ups started and not done
};
