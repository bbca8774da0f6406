#pragma once

#include "http/Envelope.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

class Clock;

// Small helpers shared by the route handlers and the payment pages.
namespace RouteSupport {

QString displayTime(qint64 secs);  // "yyyy-MM-dd HH:mm:ss", local time
QString isoTime(qint64 secs);      // "yyyy-MM-ddTHH:mm:ss", local time
// Whole numbers go out as JSON integers, so 30 reads "30" and not "30.0".
QJsonValue number(const QVariant &value);
// The due date moved on by whole months, from today when it has passed.
qint64 extendByMonths(qint64 dueAt, int months, const Clock &clock);
// A decimal number of at most nine digits, without sign.
std::optional<qint64> decimal(const QString &text);
bool isPlausibleDeviceId(const QString &id);
// A string member of a request body, or the reply that refuses its absence.
Refusable<QString> stringMember(const QJsonObject &body, const QString &key);

} // namespace RouteSupport
