/*
 * Applies Alipay payments to stored orders by two routes: notify takes the notification Alipay
 * posts, and returnPage asks the gateway when the buyer comes back. Both end in apply, which
 * compares the trade with its order and has m_billing mark it paid and extend the account. The
 * routes can meet on one order, so payOrder's own check inside its transaction decides which of
 * them extends. notify answers at once in plain text; returnPage answers through send, at once or
 * from the query's callback.
 */
#include "payments/AlipayPayments.h"

#include "foundation/Clock.h"
#include "billing/BillingStore.h"
#include "http/HtmlPage.h"
#include "payments/PaymentPages.h"
#include "http/RouteSupport.h"

#include <QUrlQuery>

using namespace RouteSupport;

namespace {

HttpResponse plain(const QByteArray &text)
{
    // Status 200 even for "failure": Alipay goes by the word in the body.
    return HttpResponse{200, "text/plain; charset=utf-8", text, {{"Cache-Control", "no-store"}}};
}

HttpResponse refuse(const QString &why)
{
    // The reason goes to the log only; the sender sees just "failure".
    qWarning().noquote() << "alipay notification refused:" << why;
    return plain("failure");
}

} // namespace

AlipayPayments::Applied AlipayPayments::apply(const AlipayGateway::TradeState &trade)
{
    // Comes before the store is asked, and also leaves only 0-9 and a-f in the number logged
    // below.
    if (!PaymentPages::isOrderNumber(trade.outTradeNo))
        return {Outcome::UnknownOrder};
    const Result<std::optional<OrderRecord>> found = m_billing.order(trade.outTradeNo);
    if (!found)
        return {Outcome::StorageFailed};
    if (!*found)
        return {Outcome::UnknownOrder};
    const OrderRecord &order = **found;
    const std::optional<qint64> paidCents = AlipayGateway::parseCents(trade.totalAmount);
    // Compared before the status, so even an unpaid trade is WrongAmount when its total differs.
    // Both sides are whole cents: "12.30" and a stored 12.3 are both 1230. A total that does not
    // parse counts as wrong.
    if (!paidCents || *paidCents != AlipayGateway::centsOf(order.amount))
        return {Outcome::WrongAmount};
    // Has to precede the two checks below: a closed trade would otherwise end as NotPaid, one
    // still TRADE_SUCCESS as AlreadyPaid, and the refund would go unlogged.
    if (order.paid && trade.refundedInFull()) {
        // The top-up stays: whether to take it back is the operator's call,
        // who learns of the refund here (the order number, nothing personal).
        qWarning().noquote() << "alipay: order" << trade.outTradeNo
                             << "was refunded in full after it was paid; its top-up stays until an operator acts";
        return {Outcome::Refunded, order.dueAt};
    }
    if (!trade.paid())
        return {Outcome::NotPaid};
    if (order.paid)
        return {Outcome::AlreadyPaid, order.dueAt};
    const int months = order.months;
    // Marked paid only while still unpaid, in one transaction with the
    // extension: of two servers applying it at once, one does.
    const Result<BillingStore::PaymentOutcome> outcome =
        m_billing.payOrder(trade.outTradeNo, order.userId, now(),
                           [this, months](qint64 due) { return extendByMonths(due, months, m_clock); });
    if (!outcome)
        return {Outcome::StorageFailed};
    // The order was unpaid when read above, but the other route may have paid it since. The due
    // date returned is from that earlier read; returnPage does not show it and reads the order
    // again.
    if (outcome->payment == BillingStore::Payment::AlreadyPaid)
        return {Outcome::AlreadyPaid, order.dueAt};
    qInfo().noquote() << "account" << order.userId << "paid an order through Alipay";
    return {Outcome::Applied, outcome->dueAt};
}

HttpResponse AlipayPayments::notify(const HttpRequest &request)
{
    const std::optional<QMap<QString, QString>> fields = formFields(request.body);
    if (!fields)
        return refuse(QStringLiteral("the form repeats a field"));
    const Result<AlipayGateway::TradeState> trade = m_gateway.verifyNotification(*fields);
    if (!trade)
        return refuse(trade.error());
    // "success" makes Alipay stop repeating the notification, so it also answers trades that
    // change nothing, where a repeat would bring nothing new.
    switch (apply(*trade).outcome) {
    case Outcome::Applied:
    case Outcome::AlreadyPaid:
    case Outcome::NotPaid: // a trade closed or waiting: taken note of, nothing to apply
    case Outcome::Refunded:
        return plain("success");
    case Outcome::UnknownOrder:
        return refuse(QStringLiteral("no such order"));
    case Outcome::WrongAmount:
        return refuse(QStringLiteral("total_amount is not the order's"));
    case Outcome::StorageFailed:
        break;
    }
    // Alipay sends the notification again later.
    qWarning() << "alipay notification not applied: the store failed";
    return plain("failure");
}

void AlipayPayments::returnPage(const HttpRequest &request, const Send &send)
{
    const QByteArray target = request.target;
    const qsizetype mark = target.indexOf('?');
    // Only the order number is taken from the address. Without a '?' the query is empty, the
    // number fails the shape check and the answer is 404.
    const QUrlQuery query(QString::fromUtf8(mark < 0 ? QByteArray() : target.mid(mark + 1)));
    const QString orderNo = query.queryItemValue(QStringLiteral("out_trade_no"), QUrl::FullyDecoded);
    if (!PaymentPages::isOrderNumber(orderNo))
        return send(PaymentPages::notFound());
    const Result<std::optional<OrderRecord>> found = m_billing.order(orderNo);
    if (!found)
        return send(PaymentPages::unavailable());
    if (!*found)
        return send(PaymentPages::notFound());
    // Already settled, so the gateway need not be asked.
    if ((*found)->paid)
        return send(m_pages.respond(orderNo, false));

    // The buyer's word is no proof: the gateway is asked, and its signed reply decides.
    const OrderRecord order = **found;
    // The callback runs after this method has returned, so the number, the order and send are
    // captured by copy; this object must still exist then.
    const bool queued = m_gateway.queryTrade(orderNo, [this, orderNo, order, send](
                                                          const Result<std::optional<AlipayGateway::TradeState>> &trade) {
        // A failed query shows neither payment nor its lack, so the page says the result cannot be
        // confirmed, not that the order is unpaid.
        if (!trade) {
            qWarning().noquote() << "alipay trade query failed:" << trade.error();
            return send(htmlPage(503, QStringLiteral("暂时无法确认支付结果"),
                                 PaymentPages::details(order)
                                     + QStringLiteral("<p>如已付款，到期时间会在收到支付宝通知后自动延长，"
                                                      "请稍后在客户端刷新。</p>")));
        }
        // confirm is false here and below, so respond only shows the order and cannot take the
        // demo payment.
        if (!*trade || !(*trade)->paid())
            return send(m_pages.respond(orderNo, false));
        // Reads the order afresh, since a notification may have paid it while the query ran.
        const Applied applied = apply(**trade);
        switch (applied.outcome) {
        case Outcome::Applied:
            return send(PaymentPages::paidNow(order, applied.newDue));
        case Outcome::AlreadyPaid:
        case Outcome::NotPaid:
        case Outcome::Refunded:
            return send(m_pages.respond(orderNo, false));
        case Outcome::WrongAmount:
            qWarning() << "alipay trade query: total_amount is not the order's";
            return send(m_pages.respond(orderNo, false));
        case Outcome::UnknownOrder:
            return send(PaymentPages::notFound());
        case Outcome::StorageFailed:
            return send(PaymentPages::unavailable());
        }
    });
    // A refused query never calls back, so the buyer is answered here; otherwise the callback
    // sends the one answer.
    if (!queued)
        send(PaymentPages::unavailable());
}

qint64 AlipayPayments::now() const
{
    return m_clock.secs();
}
