/*
 * Keeps sign-up codes as hashes in the email_codes table, one row per e-mail key, leaving the
 * caller to compare hashes, expiry and attempt counts.
 */
#include "accounts/CodeStore.h"

#include "db/Database.h"

Result<std::optional<CodeRecord>> CodeStore::code(const QString &emailKey) const
{
    // An expired row is still returned until it is purged, so the caller must check expiresAt.
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT code_hash, sent_at, expires_at, attempts FROM email_codes WHERE email_key = ?"), {emailKey});
    return optionalRow(q, [](const QSqlQuery &row) {
        return CodeRecord{row.value(0).toString(), row.value(1).toLongLong(), row.value(2).toLongLong(),
                          row.value(3).toInt()};
    });
}

Result<void> CodeStore::storeCode(const QString &emailKey, const QString &codeHash, qint64 now, qint64 expiresAt)
{
    // A second code for the same key overwrites the first, which stops working, and its attempts
    // start again at 0.
    return done(m_db.run(QStringLiteral("INSERT INTO email_codes (email_key, code_hash, sent_at, expires_at, attempts)"
                                        " VALUES (?, ?, ?, ?, 0) ON CONFLICT(email_key) DO UPDATE SET"
                                        " code_hash = excluded.code_hash, sent_at = excluded.sent_at,"
                                        " expires_at = excluded.expires_at, attempts = 0"),
                         {emailKey, codeHash, now, expiresAt}));
}

Result<void> CodeStore::countCodeAttempt(const QString &emailKey)
{
    // The addition happens inside the statement, so two attempts at once both count.
    return done(
        m_db.run(QStringLiteral("UPDATE email_codes SET attempts = attempts + 1 WHERE email_key = ?"), {emailKey}));
}

void CodeStore::purgeExpired(qint64 now)
{
    m_db.run(QStringLiteral("DELETE FROM email_codes WHERE expires_at <= ?"), {now});
}
