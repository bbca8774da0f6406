// How a paid period moves an account's due date: by calendar months, from
// the due date while it lies ahead, from the clock's now once it has passed.
// Local times, as the due date is shown in them.
#include "FixedClock.h"
#include "http/RouteSupport.h"

#include <QTest>

namespace {

QDateTime local(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

} // namespace

class TestServerDueDates : public QObject
{
    Q_OBJECT

private slots:
    void extendByMonths_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("dueAt");
        QTest::addColumn<int>("months");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime now = local(2026, 3, 1, 8);
        QTest::newRow("due ahead: from the due date")
            << now << local(2026, 5, 10).toSecsSinceEpoch() << 1 << local(2026, 6, 10);
        QTest::newRow("due passed: from now") << now << local(2026, 1, 10).toSecsSinceEpoch() << 3 << local(2026, 6, 1, 8);
        QTest::newRow("never paid") << now << qint64(0) << 12 << local(2027, 3, 1, 8);
        QTest::newRow("due this very second: from it") << now << now.toSecsSinceEpoch() << 1 << local(2026, 4, 1, 8);
        QTest::newRow("month end into a shorter month")
            << local(2026, 1, 31, 10) << qint64(0) << 1 << local(2026, 2, 28, 10);
    }

    void extendByMonths()
    {
        QFETCH(QDateTime, now);
        QFETCH(qint64, dueAt);
        QFETCH(int, months);
        QFETCH(QDateTime, expected);
        const FixedClock clock(now);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(RouteSupport::extendByMonths(dueAt, months, clock)), expected);
    }
};

QTEST_APPLESS_MAIN(TestServerDueDates)
#include "tst_server_due_dates.moc"
