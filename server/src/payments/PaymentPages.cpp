/*
 * Renders an order's state as an HTML page and, in demo mode, pays it. respond reads the order and
 * tests it in a fixed order: paid, expired, then how this server takes payment; only a confirmed
 * demo request gets as far as payOrder. The static pages need no store and also serve the Alipay
 * return page.
 */
#include "payments/PaymentPages.h"

#include "foundation/Clock.h"
#include "billing/BillingStore.h"
#include "http/HtmlPage.h"
#include "http/RouteSupport.h"

#include <QRegularExpression>

using namespace RouteSupport;

bool PaymentPages::isOrderNumber(const QString &text)
{
    // Exactly 32 lowercase hex digits, so a number that passes can go into the form's address
    // unescaped.
    static const QRegularExpression orderShape(QStringLiteral("^[0-9a-f]{32}$"));
    return orderShape.match(text).hasMatch();
}

HttpResponse PaymentPages::notFound()
{
    return htmlPage(404, QStringLiteral("订单不存在"), QStringLiteral("<p>请返回客户端重新下单。</p>"));
}

HttpResponse PaymentPages::unavailable()
{
    return htmlPage(503, QStringLiteral("服务器繁忙"), QStringLiteral("<p>请稍后再试。</p>"));
}

QString PaymentPages::details(const OrderRecord &order)
{
    // One arg call with both texts fills the places in a single pass, so a "%2" inside a package
    // name stays as it is. Both are escaped, being stored text put into HTML.
    const QString amount = number(order.amount).toVariant().toString();
    return QStringLiteral("<table><tr><td>套餐</td><td>%1</td></tr>"
                          "<tr><td>金额</td><td>¥%2</td></tr></table>")
        .arg(order.packageName.toHtmlEscaped(), amount.toHtmlEscaped());
}

HttpResponse PaymentPages::paidNow(const OrderRecord &order, qint64 newDue)
{
    return htmlPage(200, QStringLiteral("支付成功"),
                    details(order)
                        + QStringLiteral("<p>到期时间已延长至：%1</p><p>请返回客户端刷新。</p>").arg(displayTime(newDue)));
}

HttpResponse PaymentPages::respond(const QString &orderNo, bool confirm)
{
    if (!isOrderNumber(orderNo))
        return notFound();

    const Result<std::optional<OrderRecord>> found = m_billing.order(orderNo);
    if (!found)
        return unavailable();
    if (!*found)
        return notFound();
    const std::optional<OrderRecord> &order = *found;
    const QString orderDetails = details(*order);
    // The due date is a parameter because the last use below passes one read later than the order.
    const auto alreadyPaid = [&](qint64 dueAt) {
        return htmlPage(200, QStringLiteral("订单已支付"),
                        orderDetails + QStringLiteral("<p>当前到期时间：%1</p>").arg(displayTime(dueAt)));
    };

    // Tested before the age, so a paid order still shows as paid long after its lifetime.
    if (order->paid)
        return alreadyPaid(order->dueAt);
    // The end itself counts as expired: created at 1000 with a lifetime of 600, an order can be
    // paid at 1599 but not at 1600.
    if (order->createdAt + m_orderLifetime <= now())
        return htmlPage(410, QStringLiteral("订单已过期"), orderDetails + QStringLiteral("<p>请返回客户端重新下单。</p>"));
    // Demo mode wins over a provider. Here and in the next case a confirmation cannot pay, so it
    // gets 403, while merely looking gets 200.
    if (!m_demo && m_provider) {
        return htmlPage(confirm ? 403 : 200, QStringLiteral("等待支付"),
                        orderDetails
                            + QStringLiteral("<p>尚未收到此订单的付款。付款完成后到期时间会自动延长；"
                                             "如未完成付款，请在客户端重新下单。</p>"));
    }
    if (!m_demo) {
        return htmlPage(confirm ? 403 : 200, QStringLiteral("支付通道未开通"),
                        orderDetails + QStringLiteral("<p>此服务器尚未开通支付，订单无法在此支付。</p>"));
    }
    // Looking changes nothing; only a confirmed request goes on to the payment.
    if (!confirm) {
        return htmlPage(200, QStringLiteral("云豆VPN 支付"),
                        orderDetails
                            + QStringLiteral("<p>这是演示支付页面，不会产生真实扣款。</p>"
                                             "<form method=\"post\" action=\"/ssr/pay/%1\">"
                                             "<button type=\"submit\">确认支付</button></form>")
                                  .arg(orderNo));
    }

    const int months = order->months;
    const Result<BillingStore::PaymentOutcome> outcome =
        m_billing.payOrder(orderNo, order->userId, now(),
                           [this, months](qint64 due) { return extendByMonths(due, months, m_clock); });
    if (!outcome)
        return htmlPage(503, QStringLiteral("支付失败"), QStringLiteral("<p>请稍后再试。</p>"));
    // Two confirmations can both pass the paid test above, and payOrder lets one through. The
    // other reads the order again for the due date the first one set, and falls back to the older
    // date if that read fails.
    if (outcome->payment == BillingStore::Payment::AlreadyPaid) {
        const Result<std::optional<OrderRecord>> paid = m_billing.order(orderNo);
        return alreadyPaid(paid && *paid ? (*paid)->dueAt : order->dueAt);
    }
    qInfo().noquote() << "account" << order->userId << "paid an order";
    return paidNow(*order, outcome->dueAt);
}

qint64 PaymentPages::now() const
{
    return m_clock.secs();
}
