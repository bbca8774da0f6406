/*
 * Declares the handlers for an administrator's requests about another account; each is given the
 * caller's own record, and the stores and clock are borrowed, so they must outlive the controller.
 */
#pragma once

#include "accounts/AccountStore.h"
#include "http/Envelope.h"

class BillingStore;
class Clock;

// Administration: looking up an account and topping it up.
class AdminController
{
public:
    AdminController(AccountStore &accounts, BillingStore &billing, const Clock &clock)
        : m_accounts(accounts), m_billing(billing), m_clock(clock)
    {
    }

    Reply findByEmail(const AccountRecord &admin, const QString &email);
    Reply topUp(const AccountRecord &admin, const QString &email, const QString &period);

private:
    AccountStore &m_accounts;
    BillingStore &m_billing;
    const Clock &m_clock;
};
