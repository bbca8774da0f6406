/*
 * Builds the HTML answer for one order page, both for showing the order and for confirming its
 * payment. respond rules out unknown, paid and expired orders in that order, then either shows the
 * form or has the billing store pay the order and extend the account. Every answer goes through
 * page and htmlPage, so all share one layout and the same headers.
 */
#include "PaymentPages.h"

#include "BillingStore.h"
#include "RouteSupport.h"

#include <QRegularExpression>

using namespace RouteSupport;

namespace {

// In seconds: an order created at 1000 counts as expired from 87400 on.
constexpr qint64 kOrderLifetime = 24 * 3600;

// The title is escaped here but the body goes in as markup, so callers must escape any stored text
// they put in it.
QString htmlPage(const QString &title, const QString &body)
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1</title><style>"
               "body{font-family:sans-serif;background:#f5f5f5;margin:0;padding:40px}"
               ".card{max-width:420px;margin:auto;background:#fff;border-radius:12px;padding:28px;"
               "box-shadow:0 2px 12px rgba(0,0,0,.1)}h1{font-size:22px}"
               "button{background:#f5c518;border:0;border-radius:8px;padding:12px 28px;font-size:16px;cursor:pointer}"
               "td{padding:4px 12px 4px 0}</style></head><body><div class=\"card\"><h1>%1</h1>%2</div></body></html>")
        .arg(title.toHtmlEscaped(), body);
}

HttpResponse page(int status, const QString &title, const QString &body)
{
    // The page depends on the order's state at this moment, so a cached copy could show a paid
    // order as open.
    return HttpResponse{status, "text/html; charset=utf-8", htmlPage(title, body).toUtf8(), {{"Cache-Control", "no-store"}}};
}

} // namespace

HttpResponse PaymentPages::respond(const QString &orderNo, bool confirm)
{
    // A number that does not match gets the same 404 as an unknown one, without a query.
    static const QRegularExpression orderShape(QStringLiteral("^[0-9a-f]{32}$"));
    const auto notFound = [] {
        return page(404, QStringLiteral("订单不存在"), QStringLiteral("<p>请返回客户端重新下单。</p>"));
    };
    if (!orderShape.match(orderNo).hasMatch())
        return notFound();

    const Result<std::optional<OrderRecord>> found = m_billing.order(orderNo);
    if (!found)
        return page(503, QStringLiteral("服务器繁忙"), QStringLiteral("<p>请稍后再试。</p>"));
    if (!*found)
        return notFound();
    const std::optional<OrderRecord> &order = *found;
    const QString amount = number(order->amount).toVariant().toString();
    const QString details = QStringLiteral("<table><tr><td>套餐</td><td>%1</td></tr>"
                                           "<tr><td>金额</td><td>¥%2</td></tr></table>")
                                .arg(order->packageName.toHtmlEscaped(), amount.toHtmlEscaped());
    const auto alreadyPaid = [&](qint64 dueAt) {
        return page(200, QStringLiteral("订单已支付"),
                    details + QStringLiteral("<p>当前到期时间：%1</p>").arg(displayTime(dueAt)));
    };

    // Checked before the age, so a paid order still shows its due date after a day.
    if (order->paid)
        return alreadyPaid(order->dueAt);
    if (order->createdAt + kOrderLifetime <= now())
        return page(410, QStringLiteral("订单已过期"), details + QStringLiteral("<p>请返回客户端重新下单。</p>"));
    if (!confirm) {
        return page(200, QStringLiteral("云豆VPN 支付"),
                    details
                        + QStringLiteral("<p>这是演示支付页面，不会产生真实扣款。</p>"
                                         "<form method=\"post\" action=\"/ssr/pay/%1\">"
                                         "<button type=\"submit\">确认支付</button></form>")
                              .arg(orderNo));
    }

    const int months = order->months;
    // The extension starts from the due date the store passes in, not from the one read above,
    // which may be out of date by now.
    const Result<BillingStore::PaymentOutcome> outcome =
        m_billing.payOrder(orderNo, order->userId, now(), [months](qint64 due) { return extendByMonths(due, months); });
    if (!outcome)
        return page(503, QStringLiteral("支付失败"), QStringLiteral("<p>请稍后再试。</p>"));
    if (outcome->payment == BillingStore::Payment::AlreadyPaid) {
        // Another request paid the order after it was read above, so it is read again for the new
        // due date; the older date serves if that fails.
        const Result<std::optional<OrderRecord>> paid = m_billing.order(orderNo);
        return alreadyPaid(paid && *paid ? (*paid)->dueAt : order->dueAt);
    }
    const qint64 newDue = outcome->dueAt;
    qInfo().noquote() << "account" << order->userId << "paid an order";
    return page(200, QStringLiteral("支付成功"),
                details + QStringLiteral("<p>到期时间已延长至：%1</p><p>请返回客户端刷新。</p>").arg(displayTime(newDue)));
}
