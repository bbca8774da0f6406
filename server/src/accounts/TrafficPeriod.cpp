#include "accounts/TrafficPeriod.h"

#include <QDate>
#include <QDateTime>

TrafficPeriod TrafficPeriod::of(qint64 createdAt, qint64 at)
{
    const QDate created = QDateTime::fromSecsSinceEpoch(createdAt).date();
    const QDate today = QDateTime::fromSecsSinceEpoch(at).date();
    // Counted from the creation date each time, so a period after a short
    // month starts on the creation day again, not on the shorter day.
    int months = (today.year() - created.year()) * 12 + today.month() - created.month();
    if (created.addMonths(months) > today)
        --months;
    const auto midnight = [](const QDate &date) { return date.startOfDay().toSecsSinceEpoch(); };
    return TrafficPeriod{midnight(created.addMonths(months)), midnight(created.addMonths(months + 1))};
}
