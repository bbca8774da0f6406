#pragma once

#include "HttpMessage.h"

class BillingStore;

// The local payment pages under /ssr/pay/ORDER: a page that shows the order,
// and its form, which pays it once and extends the account.
class PaymentPages
{
public:
    explicit PaymentPages(BillingStore &billing) : m_billing(billing) {}

    HttpResponse respond(const QString &orderNo, bool confirm);

private:
    BillingStore &m_billing;
};
