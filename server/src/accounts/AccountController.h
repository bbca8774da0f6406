#pragma once

#include "accounts/AccountStore.h"
#include "http/Envelope.h"
#include "accounts/AccountLimits.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <functional>

class Clock;
class CodeStore;
class Mailer;
class PasswordWorkers;
class ThrottleStore;

// Accounts: e-mail codes, sign-up, login, device-verified password reset, and
// the account behind a login token. Sources are the throttle keys of the
// request's source, narrowest first.
class AccountController
{
public:
    // publicBase: the address the mailed password link starts with.
    AccountController(AccountStore &accounts, CodeStore &codes, ThrottleStore &throttles, PasswordWorkers &workers,
                      Mailer &mailer, AccountLimits limits, QByteArray secret, std::function<QString()> publicBase,
                      const Clock &clock);

    void requestCode(const QString &email, const QStringList &sources, const Respond &respond);
    void registerAccount(const QJsonObject &body, const QStringList &sources, const Respond &respond);
    void login(const QJsonObject &body, const QStringList &sources, const Respond &respond);
    void resetPassword(const QString &email, const QString &deviceId, const QStringList &sources,
                       const Respond &respond);

    // The stored form of the token a header carries; no value when the header
    // cannot be a token, which then names no account.
    static std::optional<QString> tokenHash(const QByteArray &tokenHeader);

    // The longest window any of the throttles counts over: rows younger than
    // it may still be counted and must outlive a purge.
    qint64 longestThrottleWindow() const;

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;
    Result<QString> issueToken(qint64 userId);
    Result<void> countLoginFailure(const QString &key, int freeFailures, qint64 now);
    struct LoginAttempt {
        std::optional<AccountRecord> account;
        QString storedHash;
        QString accountKey;      // failures of this address from this source
        QStringList sourceKeys;  // failures of this source over all addresses
        QString resetSourceKey;  // the source a reset must have been asked from
        bool givesResetValue = false;
        Respond respond;
    };
    // Refuses a locked attempt, else counts it as a failure: Ok when it may go on.
    Reply checkAndCountFailure(const LoginAttempt &attempt, const QStringList &keys);
    // matches: the password fits the stored hash; upgraded: its new hash when the stored one is outdated.
    void finishLogin(const LoginAttempt &attempt, bool matches, const QString &upgraded);
    Reply checkCode(const QString &key, const QString &code, const QStringList &sources);
    // sourceKey: the keyed source the reset value will log in from.
    void mailReset(const AccountRecord &account, const QString &deviceId, const QString &sourceKey,
                   const Respond &respond);
    // Counts one hit under each source; true when any of them is over the limit.
    Result<bool> overLimit(const QString &kind, const QStringList &sources, int limit, qint64 window);
    // A key for stored throttle and code rows that does not reveal its parts.
    QString keyed(const QString &kind, const QString &value) const;

    AccountStore &m_accounts;
    CodeStore &m_codes;
    ThrottleStore &m_throttles;
    PasswordWorkers &m_workers;
    Mailer &m_mailer;
    AccountLimits m_limits;
    QByteArray m_secret;
    std::function<QString()> m_publicBase;
    const Clock &m_clock;
    QString m_dummyHash;
    // Login failures are read, checked and counted in several steps, which
    // logins on several database threads take in turns.
    QMutex m_loginTurn;
};
