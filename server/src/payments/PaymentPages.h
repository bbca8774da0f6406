#pragma once

#include "http/HttpMessage.h"
#include "billing/BillingLimits.h"

class BillingStore;
class Clock;
struct OrderRecord;

// The local payment pages under /ssr/pay/ORDER: a page that shows the order,
// and, with demo payments only, its form, which pays it once and extends the
// account without any payment. With a payment provider, an unpaid order's
// page says it waits for the payment; the provider's return page shows the
// same pages.
class PaymentPages
{
public:
    PaymentPages(BillingStore &billing, const BillingLimits &limits, bool provider, const Clock &clock)
        : m_billing(billing), m_orderLifetime(limits.orderLifetimeSeconds), m_demo(limits.demoPayments),
          m_provider(provider), m_clock(clock)
    {
    }

    HttpResponse respond(const QString &orderNo, bool confirm);

    // The page of an order just paid, with the new due date.
    static HttpResponse paidNow(const OrderRecord &order, qint64 newDue);
    // The package and the amount, as a table.
    static QString details(const OrderRecord &order);
    static HttpResponse notFound();
    static HttpResponse unavailable();
    static bool isOrderNumber(const QString &text);

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;

    BillingStore &m_billing;
    qint64 m_orderLifetime;
    bool m_demo;
    bool m_provider;
    const Clock &m_clock;
};
