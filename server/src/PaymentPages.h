#pragma once

#include "HttpMessage.h"

class BillingStore;

// The local payment pages under /ssr/pay/ORDER: a page that shows the order,
// and its form, which pays it once and extends the account.
class PaymentPages
{
public:
    PaymentPages(BillingStore &billing, int orderLifetimeSeconds)
        : m_billing(billing), m_orderLifetime(orderLifetimeSeconds)
    {
    }

    HttpResponse respond(const QString &orderNo, bool confirm);

private:
    BillingStore &m_billing;
    qint64 m_orderLifetime;
};
