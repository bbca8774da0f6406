#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"
#include "foundation/UserCredentials.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class Database;

struct AccountRecord {
    qint64 id = 0;
    QString email;
    bool admin = false;
    qint64 createdAt = 0;
    qint64 dueAt = 0;
    QString deviceId;
    QVariant trafficUsed;
    UserCredentials credentials; // the account's own secrets for the lines
};

// Accounts and their login tokens.
class AccountStore
{
public:
    explicit AccountStore(Database &db, const Clock &clock = Clock::system()) : m_db(db), m_clock(clock) {}

    // Creates the account, or sets the password of an existing one and ends
    // its sessions, open resets and reset links; an administrator flag, once
    // set, stays set. Returns the account id.
    Result<qint64> upsertAccount(const QString &email, const QString &passwordHash, bool admin, qint64 dueAt);
    // The accounts of several live tokens in one statement, by token hash;
    // a hash that names none is missing. At most kMaxTokensAtOnce hashes.
    static constexpr int kMaxTokensAtOnce = 64;
    Result<QHash<QString, AccountRecord>> accountsByTokens(const QStringList &tokenHashes, qint64 now) const;
    Result<std::optional<AccountRecord>> accountByEmail(const QString &email) const;
    Result<std::optional<QString>> passwordHash(qint64 userId) const;
    // Replaces the hash only while it is still the one read, so a newer password is never overwritten.
    Result<void> replacePasswordHash(qint64 userId, const QString &oldHash, const QString &newHash);
    // Creates the account and spends the e-mail code in one step; fails when the address is taken.
    Result<qint64> createAccount(const QString &email, const QString &passwordHash, const QVariant &deviceId,
                                 qint64 now, qint64 dueAt);
    // Stores the token and drops the account's oldest ones beyond keepNewest.
    Result<void> insertToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt, int keepNewest);
    // Sets the password and ends every session, open reset and reset link of the account.
    Result<void> setPasswordEndingSessions(qint64 userId, const QString &passwordHash);

    // --- password resets
    // Records a reset for the source that asked, with the link mailed to the owner.
    Result<void> insertReset(qint64 userId, const QString &sourceKey, const QString &linkHash, qint64 now,
                             qint64 expiresAt);
    // Spends one open reset of the account asked from the source; false when there is none.
    Result<bool> useReset(qint64 userId, const QString &sourceKey, qint64 now);
    // The account a live link belongs to.
    Result<std::optional<qint64>> linkOwner(const QString &linkHash, qint64 now) const;
    // Spends the link and sets the password, ending every session and open
    // reset of the account; false when the link is spent or expired.
    Result<bool> setPasswordByLink(const QString &linkHash, const QString &passwordHash, qint64 now);

    // Moves the account's due date to now, unless it has passed already; false when there is no such account.
    Result<bool> endTime(const QString &email, qint64 now);

    void purgeExpired(qint64 now);

    // The key under which an e-mail address is unique: trimmed and case-folded.
    static QString emailKey(const QString &email);
    // A plausible e-mail address: one "@", no blanks or slashes, at most 254 characters.
    static bool isPlausibleEmail(const QString &email);

private:
    // Deletes the account's tokens, resets and reset links, inside the caller's transaction.
    Result<void> endSessions(qint64 userId);
    // The new password, and every session of the account ended: a step of
    // the caller's transaction.
    Result<void> writePassword(qint64 userId, const QString &passwordHash);

    Database &m_db;
    const Clock &m_clock;
};
