#pragma once

#include "accounts/AccountStore.h"
#include "http/Envelope.h"
#include "billing/BillingLimits.h"

#include <functional>

class AlipayGateway;
class BillingStore;
class Clock;

// Subscription and billing: due date, traffic, packages, orders, app version.
class BillingController
{
public:
    // publicBase: the address payment links start with, without a trailing "/".
    // alipay: the payment provider, or null.
    BillingController(BillingStore &billing, BillingLimits limits, std::function<QString()> publicBase,
                      AlipayGateway *alipay, const Clock &clock);

    Reply dueDateTime(const AccountRecord &account);
    Reply traffic(const AccountRecord &account);
    Reply goodList();
    Reply recharge(const AccountRecord &account, const QString &position);
    Reply appVersion();

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;

    BillingStore &m_billing;
    BillingLimits m_limits;
    std::function<QString()> m_publicBase;
    AlipayGateway *m_alipay;
    const Clock &m_clock;
};
