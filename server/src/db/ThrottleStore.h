#pragma once

#include "foundation/Result.h"

#include <QString>

class Database;

struct FailureRecord {
    int failures = 0;       // counted since the last success, forgotten at forgetAt
    qint64 lockedUntil = 0;
};

// Failure counters and windowed hit counters, shared by all servers on the store.
class ThrottleStore
{
public:
    explicit ThrottleStore(Database &db) : m_db(db) {}

    Result<FailureRecord> failures(const QString &keyHash, qint64 now) const;
    Result<void> storeFailures(const QString &keyHash, const FailureRecord &record, qint64 forgetAt);
    Result<void> clearFailures(const QString &keyHash);
    // Takes back one failure counted ahead of a check that then succeeded.
    Result<void> forgiveFailure(const QString &keyHash);
    // Counts one hit in the current window of the key and returns the hits in it.
    Result<qint64> hit(const QString &keyHash, qint64 now, qint64 windowSeconds);
    Result<qint64> hits(const QString &keyHash, qint64 now, qint64 windowSeconds) const;
    // Removes forgotten failure counters and windows that ended before now - longestWindow.
    void purgeExpired(qint64 now, qint64 longestWindow);

private:
    Database &m_db;
};
