#pragma once

#include "payments/AlipayGateway.h"
#include "http/HttpMessage.h"

#include <functional>

class BillingStore;
class Clock;
class PaymentPages;

// Alipay's two ways back to the server: the asynchronous notification
// (/ssr/alipay/notify), verified and applied to its order once, and the page
// the buyer returns to (/ssr/alipay/return), which asks the gateway about the
// trade, so a payment whose notification was lost is applied too.
class AlipayPayments
{
public:
    AlipayPayments(BillingStore &billing, AlipayGateway &gateway, PaymentPages &pages, const Clock &clock)
        : m_billing(billing), m_gateway(gateway), m_pages(pages), m_clock(clock)
    {
    }

    // "success" once the notification is verified (applied or already
    // applied, or a trade not paid); "failure" for anything refused, which
    // changes nothing.
    HttpResponse notify(const HttpRequest &request);

    using Send = std::function<void(const HttpResponse &)>;
    void returnPage(const HttpRequest &request, const Send &send);

private:
    // Refunded: a paid order whose trade went back to the buyer in full; logged, not undone.
    enum class Outcome { Applied, AlreadyPaid, NotPaid, Refunded, UnknownOrder, WrongAmount, StorageFailed };
    struct Applied {
        Outcome outcome = Outcome::StorageFailed;
        qint64 newDue = 0;
    };
    // Checks the trade against its order (number and amount) and, when it is
    // paid, marks the order paid and extends the account, once.
    Applied apply(const AlipayGateway::TradeState &trade);
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;

    BillingStore &m_billing;
    AlipayGateway &m_gateway;
    PaymentPages &m_pages;
    const Clock &m_clock;
};
