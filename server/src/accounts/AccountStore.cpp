/*
 * Keeps accounts, login tokens, password resets and mailed password links in the database, and
 * turns rows into account records. Reads go through one shared column list, or fetch the single
 * value they need. Writes that touch several tables open a transaction on the connection, run
 * their steps and end in a commit or a rollback, so a password change and the ending of the
 * account's sessions take effect together. Addresses are matched by their normalized key, and
 * tokens and links by the hash the caller passes in. Expiry is judged against a time in seconds: a
 * row whose expiry equals that time already counts as expired.
 */
#include "accounts/AccountStore.h"

#include "db/Database.h"

#include <QDateTime>

namespace {

// Ends the transaction the steps ran in: rolled back when one of them failed,
// committed when all worked.
Result<void> conclude(QSqlDatabase &db, const Result<void> &steps)
{
    if (!steps) {
        db.rollback();
        return steps;
    }
    if (!db.commit())
        return failure(QStringLiteral("commit failed"));
    return {};
}

// Reads columns by position, in the order kSelectAccount lists them. A column added or moved there
// must be moved here too, and accountsByTokens counts on the token hash following as column 10.
AccountRecord accountFrom(const QSqlQuery &q)
{
    AccountRecord a;
    a.id = q.value(0).toLongLong();
    a.email = q.value(1).toString();
    a.admin = q.value(2).toInt() != 0;
    a.createdAt = q.value(3).toLongLong();
    a.dueAt = q.value(4).toLongLong();
    a.deviceId = q.value(5).toString();
    a.trafficUsed = q.value(6);
    a.credentials = UserCredentials{q.value(7).toString(), q.value(8).toString(), q.value(9).toString()};
    return a;
}

// Has no FROM clause, so each query can add its own join and extra columns; the users table must
// be given the alias u.
const QString kSelectAccount =
    QStringLiteral("SELECT u.id, u.email, u.is_admin, u.created_at, u.due_at, u.device_id, u.traffic_used,"
                   " u.vmess_id, u.vless_id, u.trojan_password");

} // namespace

// Creates the account or, when the address key already exists, replaces its password hash. On such
// a conflict the due time, credentials and stored spelling of the address stay as they were, and
// admin can be granted but not withdrawn: passing false leaves an admin an admin. RETURNING gives
// the id in both cases.
Result<qint64> AccountStore::upsertAccount(const QString &email, const QString &passwordHash, bool admin, qint64 dueAt)
{
    QSqlDatabase db = m_db.connection();
    db.transaction();
    // Credentials are the new account's; an existing account keeps its own.
    const UserCredentials own = UserCredentials::generate();
    QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO users (email, email_key, password_hash, is_admin, created_at, due_at,"
                                          " vmess_id, vless_id, trojan_password)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                          " ON CONFLICT(email_key) DO UPDATE SET password_hash = excluded.password_hash,"
                                          " is_admin = CASE WHEN excluded.is_admin = 1 THEN 1 ELSE users.is_admin END"
                                          " RETURNING id"),
                           {email.trimmed(), emailKey(email), passwordHash, admin ? 1 : 0,
                            m_clock.secs(), dueAt, own.vmess, own.vless, own.trojan});
    if (!q.isActive() || !q.next()) {
        // The failure is built before finish(), which clears the query's error state.
        const Failure failed = storageFailure(q);
        q.finish();
        db.rollback();
        return failed;
    }
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    // A password set here replaces the old one as a change would: whoever
    // held a session or a reset under the old one holds nothing now.
    if (const Result<void> ended = conclude(db, endSessions(id)); !ended)
        return failure(ended.error());
    return id;
}

// Opens no transaction itself: upsertAccount and writePassword call it inside one. It stops at the
// first statement that fails, and the rollback in conclude then brings back what the earlier ones
// deleted.
Result<void> AccountStore::endSessions(qint64 userId)
{
    for (const char *statement : {"DELETE FROM tokens WHERE user_id = ?", "DELETE FROM password_resets WHERE user_id = ?",
                                  "DELETE FROM password_links WHERE user_id = ?"}) {
        if (Result<void> deleted = done(m_db.run(QString::fromLatin1(statement), {userId})); !deleted)
            return deleted;
    }
    return {};
}

// The result is keyed by token hash. Unknown and expired tokens are simply absent from it, and two
// tokens of one account give two entries with the same record.
Result<QHash<QString, AccountRecord>> AccountStore::accountsByTokens(const QStringList &tokenHashes, qint64 now) const
{
    if (tokenHashes.isEmpty() || tokenHashes.size() > kMaxTokensAtOnce)
        return failure(QStringLiteral("between 1 and %1 tokens at once").arg(kMaxTokensAtOnce));
    // The list is filled up to a power of two with its first hash: each
    // connection keeps seven statements at most, not one per length.
    qsizetype width = 1;
    // Five hashes give a width of 8, and places 5 to 7 repeat the first hash. Repeats inside IN
    // match no extra rows, so the padding leaves the result unchanged.
    while (width < tokenHashes.size())
        width *= 2;
    QVariantList values;
    for (qsizetype i = 0; i < width; ++i)
        values.append(tokenHashes.value(i, tokenHashes.first()));
    // Bound last because the expiry mark follows the IN list in the statement.
    values.append(now);
    QStringList marks(width, QStringLiteral("?"));
    QSqlQuery q = m_db.runKept(kSelectAccount + QStringLiteral(", t.token_hash FROM tokens t JOIN users u ON u.id = t.user_id"
                                                           " WHERE t.token_hash IN (%1) AND t.expires_at > ?")
                                                .arg(marks.join(QLatin1Char(','))),
                           values);
    if (!q.isActive())
        return storageFailure(q);
    QHash<QString, AccountRecord> found;
    while (q.next())
        found.insert(q.value(10).toString(), accountFrom(q));
    q.finish();
    return found;
}

Result<std::optional<AccountRecord>> AccountStore::accountByEmail(const QString &email) const
{
    QSqlQuery q = m_db.run(kSelectAccount + QStringLiteral(" FROM users u WHERE u.email_key = ?"), {emailKey(email)});
    return optionalRow(q, accountFrom);
}

Result<std::optional<QString>> AccountStore::passwordHash(qint64 userId) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {userId});
    return optionalRow(q, [](const QSqlQuery &row) { return row.value(0).toString(); });
}

// Replaces the hash only while the stored one is still oldHash, so a password changed in the
// meantime is not overwritten by a hash of the earlier one. Sessions are left alone, unlike in
// writePassword.
Result<void> AccountStore::replacePasswordHash(qint64 userId, const QString &oldHash, const QString &newHash)
{
    return done(m_db.run(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?"),
                         {newHash, userId, oldHash}));
}

// Uses up the address's e-mail codes and inserts the account in one transaction. The insert has no
// conflict clause, so an address key already taken makes it fail, and the rollback restores the
// codes. Deleting no code is not an error here; checking the code is left to the caller.
Result<qint64> AccountStore::createAccount(const QString &email, const QString &passwordHash, const QVariant &deviceId,
                                           qint64 now, qint64 dueAt)
{
    QSqlDatabase db = m_db.connection();
    db.transaction();
    const QSqlQuery consumed = m_db.run(QStringLiteral("DELETE FROM email_codes WHERE email_key = ?"), {emailKey(email)});
    const UserCredentials own = UserCredentials::generate();
    QSqlQuery insert = m_db.run(QStringLiteral("INSERT INTO users (email, email_key, password_hash, device_id, is_admin,"
                                               " created_at, due_at, vmess_id, vless_id, trojan_password)"
                                               " VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?) RETURNING id"),
                                {email.trimmed(), emailKey(email), passwordHash, deviceId, now, dueAt, own.vmess,
                                 own.vless, own.trojan});
    if (!consumed.isActive() || !insert.isActive() || !insert.next()) {
        // Reports the delete's error when that step failed, otherwise the insert's.
        const Failure failed = storageFailure(consumed.isActive() ? insert : consumed);
        insert.finish();
        db.rollback();
        return failed;
    }
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    if (!db.commit())
        return failure(QStringLiteral("commit failed"));
    return id;
}

// Stores a token and trims the account's others. created_at is in milliseconds and serves to order
// tokens, while now and expiresAt are in seconds; the two columns must not be compared directly.
Result<void> AccountStore::insertToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt,
                                       int keepNewest)
{
    m_db.run(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {now});
    // Issued in milliseconds: tokens of one second must still have an order,
    // or the cap below could end the newest instead of the oldest.
    const qint64 issuedMs = std::max(now * 1000, m_clock.now().toMSecsSinceEpoch());
    if (Result<void> inserted = done(m_db.run(
            QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
            {tokenHash, userId, issuedMs, expiresAt}));
        !inserted)
        return inserted;
    // The new token always stays; of the others only the newest survive.
    m_db.run(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND token_hash <> ? AND token_hash NOT IN"
                            " (SELECT token_hash FROM tokens WHERE user_id = ? AND token_hash <> ?"
                            " ORDER BY created_at DESC, expires_at DESC LIMIT ?)"),
             {userId, tokenHash, userId, tokenHash, std::max(0, keepNewest - 1)});
    return {};
}

// Must run inside the caller's transaction, so that a failure while ending sessions also undoes
// the new hash.
Result<void> AccountStore::writePassword(qint64 userId, const QString &passwordHash)
{
    if (Result<void> changed = done(m_db.run(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"),
                                             {passwordHash, userId}));
        !changed)
        return changed;
    return endSessions(userId);
}

Result<void> AccountStore::setPasswordEndingSessions(qint64 userId, const QString &passwordHash)
{
    QSqlDatabase db = m_db.connection();
    db.transaction();
    return conclude(db, writePassword(userId, passwordHash));
}

// Stores two ways to use one reset, with the same expiry: a row bound to the account and source,
// which useReset spends, and a link found by its hash alone. If either insert fails, neither is
// kept.
Result<void> AccountStore::insertReset(qint64 userId, const QString &sourceKey, const QString &linkHash, qint64 now,
                                       qint64 expiresAt)
{
    QSqlDatabase db = m_db.connection();
    db.transaction();
    Result<void> stored = done(m_db.run(QStringLiteral("INSERT INTO password_resets (user_id, source_key, created_at,"
                                                       " expires_at) VALUES (?, ?, ?, ?)"),
                                        {userId, sourceKey, now, expiresAt}));
    if (stored)
        stored = done(m_db.run(QStringLiteral("INSERT INTO password_links (token_hash, user_id, expires_at)"
                                              " VALUES (?, ?, ?)"),
                               {linkHash, userId, expiresAt}));
    return conclude(db, stored);
}

// Spends the oldest open reset of this account and source. With rows 4 and 7 open, the first call
// marks 4, the second 7, and a third returns false. Used rows stay until they expire or the
// account's sessions are ended.
Result<bool> AccountStore::useReset(qint64 userId, const QString &sourceKey, qint64 now)
{
    // One statement, so two logins at once cannot both spend the same reset.
    const QSqlQuery q = m_db.run(QStringLiteral("UPDATE password_resets SET used_at = ? WHERE used_at IS NULL AND id ="
                                                " (SELECT id FROM password_resets WHERE user_id = ? AND source_key = ?"
                                                " AND used_at IS NULL AND expires_at > ? ORDER BY id LIMIT 1)"),
                                 {now, userId, sourceKey, now});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

// Only looks the link up; it stays usable until setPasswordByLink spends it. No value means the
// link is unknown, spent or expired.
Result<std::optional<qint64>> AccountStore::linkOwner(const QString &linkHash, qint64 now) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT user_id FROM password_links WHERE token_hash = ? AND expires_at > ?"),
                           {linkHash, now});
    return optionalRow(q, [](const QSqlQuery &row) { return row.value(0).toLongLong(); });
}

Result<bool> AccountStore::setPasswordByLink(const QString &linkHash, const QString &passwordHash, qint64 now)
{
    QSqlDatabase db = m_db.connection();
    db.transaction();
    // Deleting with RETURNING checks and spends the link in one step, so two requests cannot both
    // use it. If a later step fails, the rollback makes the link usable again.
    QSqlQuery spent = m_db.run(QStringLiteral("DELETE FROM password_links WHERE token_hash = ? AND expires_at > ?"
                                              " RETURNING user_id"),
                               {linkHash, now});
    if (!spent.isActive()) {
        const Failure failed = storageFailure(spent);
        db.rollback();
        return failed;
    }
    // No row means an unknown, spent or expired link: the answer is false rather than a failure,
    // and no password changes.
    if (!spent.next()) {
        spent.finish();
        db.rollback();
        return false;
    }
    const qint64 userId = spent.value(0).toLongLong();
    spent.finish();
    if (const Result<void> changed = conclude(db, writePassword(userId, passwordHash)); !changed)
        return failure(changed.error());
    return true;
}

// Ends the account's time at now without moving an earlier end forward: with now 1000, a due time
// of 5000 becomes 1000, while 900 stays. False means no account has the address; one that had
// already ended still gives true.
Result<bool> AccountStore::endTime(const QString &email, qint64 now)
{
    const QSqlQuery q = m_db.run(QStringLiteral("UPDATE users SET due_at = CASE WHEN due_at < ? THEN due_at ELSE ? END"
                                                " WHERE email_key = ?"),
                                 {now, now, emailKey(email)});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

// Uses the exact opposite of the expires_at > now test in the lookups, so it removes only rows
// they already ignore.
void AccountStore::purgeExpired(qint64 now)
{
    m_db.run(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {now});
    m_db.run(QStringLiteral("DELETE FROM password_resets WHERE expires_at <= ?"), {now});
    m_db.run(QStringLiteral("DELETE FROM password_links WHERE expires_at <= ?"), {now});
}

QString AccountStore::emailKey(const QString &email)
{
    return email.trimmed().toCaseFolded();
}

// A rough shape check, not proof that the address exists: "a@b" passes, "@b" and "a@" do not.
// Nothing is trimmed here, so surrounding spaces make an address fail.
bool AccountStore::isPlausibleEmail(const QString &email)
{
    if (email.isEmpty() || email.size() > 254 || email.count(QLatin1Char('@')) != 1)
        return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at == 0 || at == email.size() - 1)
        return false;
    for (const QChar c : email) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
