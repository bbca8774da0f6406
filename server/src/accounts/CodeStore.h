/*
 * Describes one stored sign-up code and the store that handles it, over a database the store
 * borrows and must not outlive.
 */
#pragma once

#include "foundation/Result.h"

#include <QString>

#include <optional>

class Database;

struct CodeRecord {
    QString codeHash;
    qint64 sentAt = 0;
    qint64 expiresAt = 0;
    // Counted since this code was stored; a new code starts at 0.
    int attempts = 0;
};

// The e-mail codes that confirm a sign-up, one per address.
class CodeStore
{
public:
    explicit CodeStore(Database &db) : m_db(db) {}

    Result<std::optional<CodeRecord>> code(const QString &emailKey) const;
    Result<void> storeCode(const QString &emailKey, const QString &codeHash, qint64 now, qint64 expiresAt);
    Result<void> countCodeAttempt(const QString &emailKey);
    void purgeExpired(qint64 now);

private:
    Database &m_db;
};
