/*
 * Keeps two kinds of counters per key hash in the database: login failures with a lock, and hits
 * within a time window. The caller passes in the time, and no limit is applied here. hit() counts
 * inside one SQL statement, so servers sharing the store do not lose each other's hits, while
 * storeFailures() writes the record as given.
 */
#include "db/ThrottleStore.h"

#include "db/Database.h"

Result<FailureRecord> ThrottleStore::failures(const QString &keyHash, qint64 now) const
{
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT failures, locked_until, forget_at FROM login_failures WHERE key_hash = ?"), {keyHash});
    if (!q.isActive())
        return storageFailure(q);
    // A key without a row gives this zero record: no failures and no lock.
    FailureRecord record;
    if (q.next()) {
        // The lock is handed back even when the count below is forgotten, so it can outlast its
        // failures.
        record.lockedUntil = q.value(1).toLongLong();
        // Rows from before forgetting existed carry 0 and are kept until a success.
        const qint64 forgetAt = q.value(2).toLongLong();
        if (forgetAt == 0 || forgetAt > now)
            record.failures = q.value(0).toInt();
    }
    return record;
}

Result<void> ThrottleStore::storeFailures(const QString &keyHash, const FailureRecord &record, qint64 forgetAt)
{
    return done(m_db.run(
        QStringLiteral("INSERT INTO login_failures (key_hash, failures, locked_until, forget_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT(key_hash) DO UPDATE SET failures = excluded.failures,"
                       " locked_until = excluded.locked_until, forget_at = excluded.forget_at"),
        {keyHash, record.failures, record.lockedUntil, forgetAt}));
}

Result<void> ThrottleStore::clearFailures(const QString &keyHash)
{
    return done(m_db.run(QStringLiteral("DELETE FROM login_failures WHERE key_hash = ?"), {keyHash}));
}

Result<void> ThrottleStore::forgiveFailure(const QString &keyHash)
{
    // Subtracting in the database keeps a failure another server counts meanwhile; the guard stops
    // the count at zero.
    return done(m_db.run(QStringLiteral("UPDATE login_failures SET failures = failures - 1"
                                        " WHERE key_hash = ? AND failures > 0"),
                         {keyHash}));
}

// With a 60-second window opened at 1000, a hit at 1059 tests 1000 > 999 and adds one; at 1060 it
// tests 1000 > 1000, so the count restarts at 1.
Result<qint64> ThrottleStore::hit(const QString &keyHash, qint64 now, qint64 windowSeconds)
{
    // A window opens with the first hit and runs its length; the next hit after it opens a new one.
    QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO throttle_hits (key_hash, window_start, hits) VALUES (?, ?, 1)"
                                          " ON CONFLICT(key_hash) DO UPDATE SET"
                                          " hits = CASE WHEN throttle_hits.window_start > ?"
                                          " THEN throttle_hits.hits + 1 ELSE 1 END,"
                                          " window_start = CASE WHEN throttle_hits.window_start > ?"
                                          " THEN throttle_hits.window_start ELSE excluded.window_start END"
                                          " RETURNING hits"),
                           {keyHash, now, now - windowSeconds, now - windowSeconds});
    if (!q.isActive() || !q.next())
        return storageFailure(q);
    return q.value(0).toLongLong();
}

Result<qint64> ThrottleStore::hits(const QString &keyHash, qint64 now, qint64 windowSeconds) const
{
    // The same comparison as in hit(), so an ended window reads as 0 before anything resets it.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT hits FROM throttle_hits WHERE key_hash = ? AND window_start > ?"),
                           {keyHash, now - windowSeconds});
    if (!q.isActive())
        return storageFailure(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}

void ThrottleStore::purgeExpired(qint64 now, qint64 longestWindow)
{
    // Rows still locked stay, as do those with forget_at 0.
    m_db.run(QStringLiteral("DELETE FROM login_failures WHERE forget_at <> 0 AND forget_at <= ? AND locked_until <= ?"),
             {now, now});
    // A longestWindow below one used with hit() would delete counts still running.
    m_db.run(QStringLiteral("DELETE FROM throttle_hits WHERE window_start <= ?"), {now - longestWindow});
}
