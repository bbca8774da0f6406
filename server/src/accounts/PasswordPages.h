#pragma once

#include "http/HttpMessage.h"

#include <functional>

class AccountStore;
class Clock;
class PasswordWorkers;

// The page a reset mail links to, /ssr/account/password/TOKEN: a form that
// sets a new password once, ending every session of the account.
class PasswordPages
{
public:
    PasswordPages(AccountStore &accounts, PasswordWorkers &workers, const Clock &clock)
        : m_accounts(accounts), m_workers(workers), m_clock(clock)
    {
    }

    using Send = std::function<void(const HttpResponse &)>;
    void respond(const QString &token, bool confirm, const QByteArray &body, const Send &send);

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;

    AccountStore &m_accounts;
    PasswordWorkers &m_workers;
    const Clock &m_clock;
};
