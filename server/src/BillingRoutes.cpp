// Subscription and billing: due date, traffic, packages, orders, app version.
#include "ApiServer.h"

#include "Crypto.h"
#include "RouteSupport.h"

#include <QDateTime>
#include <QJsonArray>

using namespace RouteSupport;

Reply ApiServer::dueDateTime(const AccountRecord &account)
{
    return Reply{Status::Ok, QStringLiteral("成功"), displayTime(account.dueAt)};
}

// Both dates are taken in the server's local time zone, and resetDay counts whole days from today
// to the next reset.
Reply ApiServer::traffic(const AccountRecord &account)
{
    // The allowance resets monthly on the day of the month the account was created.
    const QDate created = QDateTime::fromSecsSinceEpoch(account.createdAt).date();
    const QDate today = QDate::currentDate();
    // Counts calendar months and ignores the day, so `next` first lands in the current month.
    // Adding to the creation date rather than to the last reset keeps the original day: created 31
    // January, it gives 28 February and then 31 March.
    const int months = (today.year() - created.year()) * 12 + today.month() - created.month();
    QDate next = created.addMonths(months);
    // A reset due today has already happened, so resetDay is at least 1. Created on the 15th, the
    // 15th itself moves on to next month, while the 14th gives 1.
    if (next <= today)
        next = created.addMonths(months + 1);

    const QString total = m_repo.setting(QStringLiteral("trafficTotalGB"), QString::number(m_options.trafficTotalGb));
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("resetDay"), today.daysTo(next)},
                             {QStringLiteral("total"), number(total.toDouble())},
                             {QStringLiteral("used"), number(account.trafficUsed)}}};
}

Reply ApiServer::goodList()
{
    QList<PackageRecord> packages;
    if (!m_repo.packages(&packages))
        return busy();
    QJsonArray list;
    for (const PackageRecord &package : std::as_const(packages)) {
        list.append(QJsonObject{{QStringLiteral("name"), package.name},
                                {QStringLiteral("amount"), number(package.amount)},
                                {QStringLiteral("showAmount"), number(package.showAmount)}});
    }
    return Reply{Status::Ok, QStringLiteral("成功"), list};
}

Reply ApiServer::recharge(const AccountRecord &account, const QString &position)
{
    // The position arrives as text and is parsed before the store is asked.
    const std::optional<qint64> number = decimal(position);
    if (!number)
        return fail(Status::BadRequest, QStringLiteral("套餐编号无效"));
    std::optional<PackageRecord> package;
    // A false return means the store failed and is answered as busy; success with an empty
    // optional means there is no such package.
    if (!m_repo.packageAt(*number, &package))
        return busy();
    if (!package)
        return fail(Status::NotFound, QStringLiteral("套餐不存在"));

    // Sixteen random bytes give 32 hex digits. The payment link carries nothing else to identify
    // the order, so the number must not be predictable.
    const QString orderNo = QString::fromLatin1(Crypto::randomBytes(16).toHex());
    if (!m_repo.insertOrder(orderNo, account.id, *package, now()))
        return busy();
    qInfo().noquote() << "account" << account.id << "created an order";
    return Reply{Status::Ok, QStringLiteral("订单已创建"), publicBase() + QStringLiteral("/ssr/pay/") + orderNo};
}

// Payment links point at the configured public address, or else at the address
// the server listens on; never at a Host header a client made up.
QString ApiServer::publicBase() const
{
    if (!m_options.publicUrl.isEmpty())
        return m_options.publicUrl;
    QString address = m_options.listenAddress.toString();
    if (m_options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol)
        address = QLatin1Char('[') + address + QLatin1Char(']');
    // The listener's own port comes first, because a configured port of 0 means the system picked
    // one.
    return QStringLiteral("http://%1:%2").arg(address).arg(m_listener ? m_listener->serverPort() : m_options.port);
}

Reply ApiServer::appVersion()
{
    std::optional<QPair<QString, QString>> version;
    if (!m_repo.appVersion(&version))
        return busy();
    if (!version)
        return fail(Status::NotFound, QStringLiteral("暂无版本信息"));
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("version"), version->first},
                             {QStringLiteral("filePath"), version->second}}};
}
