/*
 * Describes backend calls as plain ApiCall values and sends nothing itself. GET endpoints put
 * their arguments into the path through ApiPath, which keeps a second, loggable form beside the
 * real one; POST endpoints use a fixed path and carry their arguments in the body.
 */
#include "utils/http/BackendApi.h"

namespace BackendApi {

namespace {

ApiCall get(ApiPath path)
{
    return ApiCall{ApiCall::Method::Get, std::move(path), {}};
}

ApiCall post(const QString &path, PostParams body)
{
    // The whole path counts as fixed text and shows up unmasked in the loggable form, so personal
    // values belong in the body.
    return ApiCall{ApiCall::Method::Post, ApiPath(path), std::move(body)};
}

} // namespace

ApiCall lines()
{
    return get(ApiPath(QStringLiteral("/ssr-line/lines")));
}

ApiCall v2rayConfig(const QString &lineId, int mode)
{
    // The separator is added as text because param would encode it: line "a/b" with mode 2 ends in
    // "a%2Fb/2".
    return get(ApiPath(QStringLiteral("/ssr-line/v2rayConfig/"))
                   .param(lineId)
                   .text(QStringLiteral("/"))
                   .param(QString::number(mode)));
}

ApiCall dueDateTime()
{
    return get(ApiPath(QStringLiteral("/ssr-user/dueDateTime")));
}

ApiCall traffic()
{
    return get(ApiPath(QStringLiteral("/ssr-user/getLl")));
}

ApiCall goodList()
{
    return get(ApiPath(QStringLiteral("/ssr-pay-order/goodList")));
}

ApiCall recharge(int packageNumber)
{
    return get(ApiPath(QStringLiteral("/ssr-pay-order/recharge2/")).param(QString::number(packageNumber)));
}

ApiCall registerEmail(const QString &email)
{
    return get(ApiPath(QStringLiteral("/ssr-user/registerEmail/")).privateParam(email));
}

ApiCall registerUser(const QString &email, const QString &password,
                     const std::optional<QString> &deviceId, const QString &code)
{
    // The names are the wire format, capital W in "passWord" included. A missing deviceId stays in
    // the list as an absent value instead of being dropped.
    return post(QStringLiteral("/ssr-user/register"),
                {{QStringLiteral("email"), email},
                 {QStringLiteral("passWord"), password},
                 {QStringLiteral("deviceId"), deviceId},
                 {QStringLiteral("randomCode"), code}});
}

ApiCall login(const QString &email, const QString &password)
{
    return post(QStringLiteral("/ssr-user/login"),
                {{QStringLiteral("email"), email}, {QStringLiteral("passWord"), password}});
}

ApiCall resetPassword(const QString &email, const std::optional<QString> &deviceId)
{
    // A path segment cannot be absent, so a missing device is sent as the literal word "null".
    return get(ApiPath(QStringLiteral("/ssr-user/resetPassword/"))
                   .privateParam(email)
                   .text(QStringLiteral("/"))
                   .param(deviceId.value_or(QStringLiteral("null"))));
}

ApiCall findByEmail(const QString &email)
{
    return get(ApiPath(QStringLiteral("/ssr-user/findByEmail/")).privateParam(email));
}

ApiCall topUp(const QString &email, TopUpPeriod period)
{
    return get(ApiPath(QStringLiteral("/ssr-user/topUp/"))
                   .privateParam(email)
                   .text(QStringLiteral("/"))
                   .param(QString::number(static_cast<int>(period))));
}

ApiCall appVersion()
{
    return get(ApiPath(QStringLiteral("/app/version")));
}

} // namespace BackendApi
