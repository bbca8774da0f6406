/*
 * Lets an administrator look up an account by e-mail address and extend its due date. Both
 * requests check the caller's admin flag before anything else, then the shape of the address, then
 * fetch the account. A store failure is answered as busy, and a missing account as not found.
 */
#include "admin/AdminController.h"

#include "billing/BillingStore.h"
#include "http/RouteSupport.h"

#include <QJsonObject>

using namespace RouteSupport;

Reply AdminController::findByEmail(const AccountRecord &admin, const QString &email)
{
    if (!admin.admin)
        return forbidden();
    if (!AccountStore::isPlausibleEmail(email))
        return fail(Status::BadRequest, QStringLiteral("邮箱格式不正确"));
    const Result<std::optional<AccountRecord>> account = m_accounts.accountByEmail(email);
    if (!account)
        return busy();
    if (!*account)
        return fail(Status::NotFound, QStringLiteral("未找到该账号"));
    // Only the address and two dates are sent; the record also holds the account's credentials,
    // which stay here.
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("email"), (*account)->email},
                             {QStringLiteral("createTime"), isoTime((*account)->createdAt)},
                             {QStringLiteral("dueDate"), isoTime((*account)->dueAt)}}};
}

Reply AdminController::topUp(const AccountRecord &admin, const QString &email, const QString &period)
{
    if (!admin.admin)
        return forbidden();
    if (!AccountStore::isPlausibleEmail(email))
        return fail(Status::BadRequest, QStringLiteral("邮箱格式不正确"));
    // The period is a code, not a number of months: "2" means 3 months and "3" means 12.
    int months = 0;
    if (period == QLatin1String("1"))
        months = 1;
    else if (period == QLatin1String("2"))
        months = 3;
    else if (period == QLatin1String("3"))
        months = 12;
    else
        return fail(Status::BadRequest, QStringLiteral("充值周期无效"));
    const Result<std::optional<AccountRecord>> account = m_accounts.accountByEmail(email);
    if (!account)
        return busy();
    if (!*account)
        return fail(Status::NotFound, QStringLiteral("未找到该账号"));

    // The new date is worked out from the value extendDue passes in, not from the dueAt read
    // above, which may have changed since.
    const Result<qint64> due =
        m_billing.extendDue((*account)->id,
                            [this, months](qint64 current) { return extendByMonths(current, months, m_clock); });
    if (!due)
        return busy();
    qInfo().noquote() << "account" << (*account)->id << "topped up by administrator" << admin.id;
    return Reply{Status::Ok, QStringLiteral("充值成功，到期时间：") + displayTime(*due), QJsonValue::Null};
}
