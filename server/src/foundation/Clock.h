#pragma once

#include <QDateTime>

// Where the server reads the time. In service it is the system's clock; a
// test that moves time hands in one of its own.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Seconds since the epoch, as the stores keep times.
    qint64 secs() const { return now().toSecsSinceEpoch(); }

    // The system's clock, in UTC.
    static const Clock &system();
};
