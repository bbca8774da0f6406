/*
 * Turns stored values into the forms replies use and checks text taken from requests, each
 * function standing alone.
 */
#include "http/RouteSupport.h"

#include "foundation/Clock.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace RouteSupport {

QString displayTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString isoTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QJsonValue number(const QVariant &value)
{
    const double d = value.toDouble();
    // The size test comes first, since casting a double beyond the range of qint64 is undefined.
    // 30.0 passes both tests and becomes 30; 12.5 turns into 12 in the cast, differs and stays a
    // double.
    if (std::abs(d) < 1e15 && d == static_cast<double>(static_cast<qint64>(d)))
        return QJsonValue(static_cast<qint64>(d));
    return QJsonValue(d);
}

qint64 extendByMonths(qint64 dueAt, int months, const Clock &clock)
{
    // Months follow the local calendar, and a day the target month lacks becomes its last one: 31
    // January plus one month is 28 or 29 February.
    return QDateTime::fromSecsSinceEpoch(std::max(clock.secs(), dueAt)).addMonths(months).toSecsSinceEpoch();
}

std::optional<qint64> decimal(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

bool isPlausibleDeviceId(const QString &id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id) {
        if (!c.isPrint() || c == QLatin1Char('/'))
            return false;
    }
    return true;
}

Refusable<QString> stringMember(const QJsonObject &body, const QString &key)
{
    const QJsonValue value = body.value(key);
    // An explicit null counts as missing, while an empty string passes.
    if (value.isUndefined() || value.isNull())
        return Refusal{fail(Status::BadRequest, QStringLiteral("缺少参数：") + key)};
    if (!value.isString())
        return Refusal{fail(Status::BadRequest, QStringLiteral("参数格式错误：") + key)};
    return value.toString();
}

} // namespace RouteSupport
