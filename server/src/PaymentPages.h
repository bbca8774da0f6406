#pragma once

#include "HttpMessage.h"
#include "ServerOptions.h"

class BillingStore;

// The local payment pages under /ssr/pay/ORDER: a page that shows the order,
// and, with demo payments only, its form, which pays it once and extends the
// account without any payment.
class PaymentPages
{
public:
    PaymentPages(BillingStore &billing, const BillingLimits &limits)
        : m_billing(billing), m_orderLifetime(limits.orderLifetimeSeconds), m_demo(limits.demoPayments)
    {
    }

    HttpResponse respond(const QString &orderNo, bool confirm);

private:
    BillingStore &m_billing;
    qint64 m_orderLifetime;
    bool m_demo;
};
