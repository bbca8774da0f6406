#pragma once

#include "http/HttpMessage.h"

#include <functional>

class AccountStore;
class PasswordWorkers;

// The page a reset mail links to, /ssr/account/password/TOKEN: a form that
// sets a new password once, ending every session of the account.
class PasswordPages
{
public:
    PasswordPages(AccountStore &accounts, PasswordWorkers &workers) : m_accounts(accounts), m_workers(workers) {}

    using Send = std::function<void(const HttpResponse &)>;
    void respond(const QString &token, bool confirm, const QByteArray &body, const Send &send);

private:
    AccountStore &m_accounts;
    PasswordWorkers &m_workers;
};
