#pragma once

#include <QtGlobal>

// An account's traffic period: a month starting on the day of the month the
// account was created (the month's last day when it has fewer), at local
// midnight. Traffic is counted, and an allowance applies, per period.
struct TrafficPeriod {
    qint64 start = 0; // seconds since the epoch
    qint64 end = 0;   // the next period's start

    static TrafficPeriod of(qint64 createdAt, qint64 at);
};
