#pragma once

#include "AccountStore.h"
#include "Envelope.h"
#include "ServerOptions.h"

#include <QJsonObject>
#include <QStringList>

class CodeStore;
class Outbox;
class PasswordWorkers;
class ThrottleStore;

// Accounts: e-mail codes, sign-up, login, device-verified password reset, and
// the account behind a login token. Sources are the throttle keys of the
// request's source, narrowest first.
class AccountController
{
public:
    AccountController(AccountStore &accounts, CodeStore &codes, ThrottleStore &throttles, PasswordWorkers &workers,
                      Outbox &outbox, AccountLimits limits, QByteArray secret);

    Reply requestCode(const QString &email, const QStringList &sources);
    void registerAccount(const QJsonObject &body, const QStringList &sources, const Respond &respond);
    void login(const QJsonObject &body, const QStringList &sources, const Respond &respond);
    void resetPassword(const QString &email, const QString &deviceId, const QStringList &sources,
                       const Respond &respond);

    // The account the token header names; no value when it names none.
    Result<std::optional<AccountRecord>> accountForToken(const QByteArray &tokenHeader) const;

private:
    Result<QString> issueToken(qint64 userId);
    void countLoginFailure(const QString &key, int freeFailures, qint64 now);
    // Counts one hit under each source; true when any of them is over the limit.
    Result<bool> overLimit(const QString &kind, const QStringList &sources, int limit, qint64 window);
    // A key for stored throttle and code rows that does not reveal its parts.
    QString keyed(const QString &kind, const QString &value) const;

    AccountStore &m_accounts;
    CodeStore &m_codes;
    ThrottleStore &m_throttles;
    PasswordWorkers &m_workers;
    Outbox &m_outbox;
    AccountLimits m_limits;
    QByteArray m_secret;
    QString m_dummyHash;
};
