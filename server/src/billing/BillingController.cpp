/*
 * Answers the subscription and billing requests by turning BillingStore results into Reply
 * envelopes. A storage failure becomes the busy reply, while an absent package or version becomes
 * NotFound. A purchase runs from goodList, whose order gives the package numbers, to recharge,
 * which stores an order and returns the address where it is paid. Marking an order paid is not
 * done here. The controller keeps references to the store and the clock and a plain pointer to the
 * gateway, so all three must outlive it.
 */
#include "billing/BillingController.h"

#include "foundation/Clock.h"
#include "payments/AlipayGateway.h"
#include "billing/BillingStore.h"
#include "foundation/Crypto.h"
#include "http/RouteSupport.h"
#include "accounts/TrafficPeriod.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

using namespace RouteSupport;

namespace {

// Traffic is shown in GB of 2^30 bytes, to two decimals.
constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

// Scales by 100, rounds and scales back: 1.23456 becomes 123.456, then 123, then 1.23.
double roundedGb(double gb)
{
    return std::round(gb * 100) / 100;
}

} // namespace

BillingController::BillingController(BillingStore &billing, BillingLimits limits, std::function<QString()> publicBase,
                                     AlipayGateway *alipay, const Clock &clock)
    : m_billing(billing), m_limits(limits), m_publicBase(std::move(publicBase)), m_alipay(alipay), m_clock(clock)
{
}

Reply BillingController::dueDateTime(const AccountRecord &account)
{
    return Reply{Status::Ok, QStringLiteral("成功"), displayTime(account.dueAt)};
}

Reply BillingController::traffic(const AccountRecord &account)
{
    // The allowance resets monthly on the day of the month the account was created.
    const qint64 at = now();
    // The store looks up usage by exact period start, so this start must equal the one the traffic
    // rows were stored under.
    const TrafficPeriod period = TrafficPeriod::of(account.createdAt, at);
    // Counts calendar days, not spans of 24 hours: from 22:00 on the 10th to 00:00 on the 15th
    // gives 5. Both dates are in the server's local time.
    const qint64 daysLeft = QDateTime::fromSecsSinceEpoch(at).date().daysTo(
        QDateTime::fromSecsSinceEpoch(period.end).date());

    const Result<double> total = m_billing.trafficTotalGb(m_limits.trafficTotalGb);
    const Result<BillingStore::AccountTraffic> used = m_billing.accountTraffic(account.id, period.start);
    if (!total || !used)
        return busy();
    // The account's own allowance, set when an order is paid, goes before the general total. An
    // allowance of 53687091200 bytes shows as 50 GB.
    const double totalGb = used->allowanceBytes ? double(*used->allowanceBytes) / kBytesPerGb : *total;
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("resetDay"), daysLeft},
                             {QStringLiteral("total"), number(roundedGb(totalGb))},
                             {QStringLiteral("used"), number(roundedGb(double(used->bytes) / kBytesPerGb))}}};
}

// The entries carry no number. A client counts them from 1 and sends that to recharge, so
// packages() and packageAt() must keep the same filter and order.
Reply BillingController::goodList()
{
    const Result<QList<PackageRecord>> packages = m_billing.packages();
    if (!packages)
        return busy();
    QJsonArray list;
    for (const PackageRecord &package : *packages) {
        list.append(QJsonObject{{QStringLiteral("name"), package.name},
                                {QStringLiteral("amount"), number(package.amount)},
                                {QStringLiteral("showAmount"), number(package.showAmount)}});
    }
    return Reply{Status::Ok, QStringLiteral("成功"), list};
}

// Everything that can rule out payment is checked before the order is stored, so a refused request
// does not use up one of the account's open orders.
Reply BillingController::recharge(const AccountRecord &account, const QString &position)
{
    const std::optional<qint64> number = decimal(position);
    if (!number)
        return fail(Status::BadRequest, QStringLiteral("套餐编号无效"));
    const Result<std::optional<PackageRecord>> package = m_billing.packageAt(*number);
    if (!package)
        return busy();
    if (!*package)
        return fail(Status::NotFound, QStringLiteral("套餐不存在"));
    // Without a payment provider, only the demo's button could pay the order.
    if (!m_limits.demoPayments && !m_alipay)
        return fail(Status::Unavailable, QStringLiteral("支付通道未开通"));
    // An amount that comes to less than one cent cannot be charged through the gateway. The demo
    // page takes no money, so the limit does not apply there.
    const qint64 cents = AlipayGateway::centsOf((*package)->amount);
    if (m_alipay && cents < 1)
        return fail(Status::Unavailable, QStringLiteral("支付通道未开通"));

    // 16 random bytes give 32 hex digits. The number ends the demo payment address, so it must not
    // be predictable from other orders.
    const QString orderNo = QString::fromLatin1(Crypto::randomBytes(16).toHex());
    // One reading of the clock serves as creation time, start of the open window and expiry. With
    // a lifetime of 86400 and the time 100000, orders created after 13600 count as open and this
    // one expires at 186400.
    const qint64 at = now();
    const Result<bool> stored = m_billing.insertOrder(orderNo, account.id, **package, at,
                                                      at - m_limits.orderLifetimeSeconds, m_limits.openOrdersPerAccount);
    if (!stored)
        return busy();
    // A false value means the cap was reached and no row was written. With a cap of 5, the sixth
    // open order is refused.
    if (!*stored)
        return fail(Status::TooMany, QStringLiteral("未支付的订单过多，请先完成支付或稍后再试"));
    qInfo().noquote() << "account" << account.id << "created an order";
    // The gateway takes precedence when demo payments are enabled too.
    if (m_alipay) {
        // Alipay forbids a few characters in the subject.
        QString subject = QStringLiteral("云豆VPN ") + (*package)->name;
        // Removed before the cut to 128 characters, so dropped characters do not use up the
        // length.
        subject.remove(QRegularExpression(QStringLiteral("[/=&\\x00-\\x1f]")));
        const QString base = m_publicBase();
        const QString address = m_alipay->pagePayUrl({orderNo, cents, subject.left(128),
                                                      base + QStringLiteral("/ssr/alipay/notify"),
                                                      base + QStringLiteral("/ssr/alipay/return"),
                                                      at + m_limits.orderLifetimeSeconds});
        return Reply{Status::Ok, QStringLiteral("订单已创建"), address};
    }
    return Reply{Status::Ok, QStringLiteral("订单已创建"), m_publicBase() + QStringLiteral("/ssr/pay/") + orderNo};
}

Reply BillingController::appVersion()
{
    const Result<std::optional<QPair<QString, QString>>> version = m_billing.appVersion();
    if (!version)
        return busy();
    if (!*version)
        return fail(Status::NotFound, QStringLiteral("暂无版本信息"));
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("version"), (*version)->first},
                             {QStringLiteral("filePath"), (*version)->second}}};
}

qint64 BillingController::now() const
{
    return m_clock.secs();
}
