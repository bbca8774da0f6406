#pragma once

#include "HttpMessage.h"

class Repository;

// The local payment pages under /ssr/pay/ORDER: a page that shows the order,
// and its form, which pays it once and extends the account.
class PaymentPages
{
public:
    explicit PaymentPages(Repository &repo) : m_repo(repo) {}

    HttpResponse respond(const QString &orderNo, bool confirm);

private:
    Repository &m_repo;
};
