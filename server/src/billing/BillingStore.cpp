/*
 * Holds the SQL for packages, orders, due dates and traffic use. An order copies the package's
 * name, months, amount and allowance when it is made, so later catalog changes do not alter what
 * was bought. Payment marks the order, moves its allowance to the account and extends the due date
 * in one transaction. Packages are retired by a flag, which hides them from buyers but leaves them
 * to the catalog functions. Races between servers are settled inside the statements, by their
 * WHERE conditions and the number of rows changed.
 */
#include "billing/BillingStore.h"

#include "db/CatalogTable.h"
#include "db/Database.h"

namespace {

// Packages are shown by position, from 1; each holds its own.
const CatalogTable kPackageTable{QStringLiteral("packages"), QStringLiteral("package"), QStringLiteral("position"), 1,
                                 true};

// Reads columns by index, so the SELECTs in packages() and packageAt() must both list id, name,
// amount, show_amount, months in that order.
PackageRecord packageFrom(const QSqlQuery &q)
{
    return PackageRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2), q.value(3), q.value(4).toInt()};
}

// Sets the due date from its current value, retrying when another server or
// statement changed it in between, so no extension is lost.
Result<qint64> compareAndExtend(const Database &db, qint64 userId, const std::function<qint64(qint64)> &extend)
{
    // Suppose the due date is 1000, extend adds 500, and another server sets 1200 after the read.
    // The UPDATE still looks for 1000 and changes no row; the next round reads 1200 and writes
    // 1700. As extend may run up to 20 times, it must compute from its argument and have no side
    // effects.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QSqlQuery current = db.run(QStringLiteral("SELECT due_at FROM users WHERE id = ?"), {userId});
        if (!current.next())
            return storageFailure(current);
        const qint64 due = current.value(0).toLongLong();
        // Ends the SELECT before the UPDATE, so no open read on the row is held while it is
        // written.
        current.finish();
        const qint64 next = extend(due);
        QSqlQuery update = db.run(QStringLiteral("UPDATE users SET due_at = ? WHERE id = ? AND due_at = ?"),
                                  {next, userId, due});
        if (!update.isActive())
            return storageFailure(update);
        if (update.numRowsAffected() == 1)
            return next;
    }
    return failure(QStringLiteral("the due date kept changing"));
}

} // namespace

Result<QList<PackageRecord>> BillingStore::packages() const
{
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT id, name, amount, show_amount, months FROM packages WHERE retired = 0 ORDER BY position"));
    return allRows(q, packageFrom);
}

// Positions count the packages on sale, not the stored position column: if stored position 2 is
// retired, number 2 finds the one at 3. A number below 1 or past the end gives an empty optional,
// not an error.
Result<std::optional<PackageRecord>> BillingStore::packageAt(qint64 position) const
{
    if (position < 1)
        return std::optional<PackageRecord>();
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, name, amount, show_amount, months FROM packages WHERE retired = 0"
                                          " ORDER BY position LIMIT 1 OFFSET ?"),
                           {position - 1});
    return optionalRow(q, packageFrom);
}

// The SELECT yields its row only while the count is below maxOpen, so no inserted row with an
// active query means the cap was reached. The allowance is read from the package's current row, as
// PackageRecord does not carry it.
Result<bool> BillingStore::insertOrder(const QString &orderNo, qint64 userId, const PackageRecord &package, qint64 now,
                                       qint64 openSince, int maxOpen)
{
    // Counted and inserted in one statement, so parallel requests do not both slip under the cap.
    const QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO orders (order_no, user_id, package_id, package_name, months,"
                                                " amount, created_at, traffic_allowance) SELECT ?, ?, ?, ?, ?, ?, ?,"
                                                " (SELECT traffic_allowance FROM packages WHERE id = ?) WHERE"
                                                " (SELECT COUNT(*) FROM orders"
                                                " WHERE user_id = ? AND paid_at IS NULL AND created_at > ?) < ?"),
                                 {orderNo, userId, package.id, package.name, package.months, package.amount, now,
                                  package.id, userId, openSince, maxOpen});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

// The bound fits insertOrder's count: given the same time, say 13600, an order created then is
// deleted here and not counted there, while one from 13601 is kept and counted. Paid orders stay.
void BillingStore::purgeUnpaidOrders(qint64 createdBefore)
{
    m_db.run(QStringLiteral("DELETE FROM orders WHERE paid_at IS NULL AND created_at <= ?"), {createdBefore});
}

// The join adds the account's current due date, so an order whose account row is gone is reported
// as not found.
Result<std::optional<OrderRecord>> BillingStore::order(const QString &orderNo) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT o.user_id, o.amount, o.created_at, o.paid_at, o.package_name, o.months,"
                                          " u.due_at FROM orders o JOIN users u ON u.id = o.user_id"
                                          " WHERE o.order_no = ?"),
                           {orderNo});
    return optionalRow(q, [](const QSqlQuery &row) {
        // The order counts as paid once paid_at holds a value; the time itself is not handed out.
        return OrderRecord{row.value(0).toLongLong(), row.value(1),           row.value(2).toLongLong(),
                           !row.value(3).isNull(),    row.value(4).toString(), row.value(5).toInt(),
                           row.value(6).toLongLong()};
    });
}

// Takes the user id from the caller and does not compare it with the order's, so it must be the
// one order() returned for this number.
Result<BillingStore::PaymentOutcome> BillingStore::payOrder(const QString &orderNo, qint64 userId, qint64 now,
                                                            const std::function<qint64(qint64)> &extend)
{
    QSqlDatabase db = m_db.connection();
    if (!db.transaction())
        return failure(QStringLiteral("cannot begin a transaction"));
    // The paid_at condition lets one caller claim the order. When a payment is reported twice, the
    // second UPDATE changes no row, so the time is not extended again.
    QSqlQuery markPaid = m_db.run(QStringLiteral("UPDATE orders SET paid_at = ? WHERE order_no = ? AND paid_at IS NULL"),
                                  {now, orderNo});
    if (!markPaid.isActive()) {
        // Taken before the rollback, so the message describes the failed UPDATE.
        const Failure failed = storageFailure(markPaid);
        db.rollback();
        return failed;
    }
    if (markPaid.numRowsAffected() != 1) {
        db.rollback();
        // Also the answer for an order number that does not exist, as that changes no row either.
        // The 0 is a filler, not a due date.
        return PaymentOutcome{Payment::AlreadyPaid, 0};
    }
    // A new allowance starts with a clean slate: whether the account is over
    // it is known again at the next report.
    Result<void> allowance = done(m_db.run(QStringLiteral("UPDATE users SET over_allowance_until = 0, traffic_allowance ="
                                                          " (SELECT traffic_allowance FROM orders WHERE order_no = ?)"
                                                          " WHERE id = ?"),
                                           {orderNo, userId}));
    if (!allowance) {
        db.rollback();
        return failure(allowance.error());
    }
    const Result<qint64> due = compareAndExtend(m_db, userId, extend);
    // The commit is tried only after the extension has worked. If either fails, the rollback also
    // takes back the paid mark, so the order can be paid by a later attempt.
    if (!due || !db.commit()) {
        db.rollback();
        return failure(due ? QStringLiteral("commit failed") : due.error());
    }
    return PaymentOutcome{Payment::Paid, *due};
}

// Extends the time without an order. It opens no transaction, as the compare-and-retry loop alone
// keeps parallel extensions from overwriting each other.
Result<qint64> BillingStore::extendDue(qint64 userId, const std::function<qint64(qint64)> &extend)
{
    return compareAndExtend(m_db, userId, extend);
}

Result<std::optional<QPair<QString, QString>>> BillingStore::appVersion() const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT version, file_path FROM app_version WHERE id = 1"));
    return optionalRow(q, [](const QSqlQuery &row) { return qMakePair(row.value(0).toString(), row.value(1).toString()); });
}

// The fallback travels as text because settings are text: 200 goes in as "200" and comes back as
// 200.
Result<double> BillingStore::trafficTotalGb(double fallback) const
{
    const Result<QString> total = m_db.setting(QStringLiteral("trafficTotalGB"), QString::number(fallback));
    if (!total)
        return failure(total.error());
    return total->toDouble();
}

Result<BillingStore::AccountTraffic> BillingStore::accountTraffic(qint64 userId, qint64 periodStart) const
{
    // Selecting from users gives a row even for an account with no traffic, where COALESCE turns
    // the empty sum into 0.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT (SELECT COALESCE(SUM(uplink + downlink), 0) FROM traffic"
                                          " WHERE user_id = ? AND period_start = ?), traffic_allowance"
                                          " FROM users WHERE id = ?"),
                           {userId, periodStart, userId});
    if (!q.isActive())
        return storageFailure(q);
    AccountTraffic traffic;
    if (q.next()) {
        traffic.bytes = q.value(0).toLongLong();
        // NULL must stay apart from 0: it leaves the optional empty, meaning no allowance of its
        // own, while 0 would be an allowance of nothing.
        if (!q.value(1).isNull())
            traffic.allowanceBytes = q.value(1).toLongLong();
    }
    return traffic;
}

// Includes retired packages, as the seed import and orderPackages work on the whole table.
Result<QList<BillingStore::PackageEntry>> BillingStore::allPackages() const
{
    QSqlQuery q = m_db.run(
        QStringLiteral("SELECT id, name, amount, show_amount, months, retired, traffic_allowance FROM packages"
                       " ORDER BY position"));
    return allRows(q, [](const QSqlQuery &row) {
        return PackageEntry{row.value(0).toLongLong(), row.value(1).toString(), row.value(2), row.value(3),
                            row.value(4).toInt(), row.value(5).toInt() != 0,
                            row.value(6).isNull() ? std::nullopt : std::optional<qint64>(row.value(6).toLongLong())};
    });
}

// An id of 0 asks for a new package; any other id must exist. Returns the id of the stored row in
// both cases.
Result<qint64> BillingStore::putPackage(const PackageEntry &package)
{
    const QVariant allowance = package.trafficAllowance ? QVariant(*package.trafficAllowance)
                                                        : QVariant(QMetaType::fromType<qint64>());
    // Clears the retired flag, so saving a retired package puts it back on sale. Its position is
    // left alone.
    if (package.id != 0) {
        const QSqlQuery q = m_db.run(QStringLiteral("UPDATE packages SET name = ?, amount = ?, show_amount = ?,"
                                                    " months = ?, traffic_allowance = ?, retired = 0 WHERE id = ?"),
                                     {package.name, package.amount, package.showAmount, package.months, allowance,
                                      package.id});
        if (!q.isActive())
            return storageFailure(q);
        if (q.numRowsAffected() != 1)
            return failure(QStringLiteral("no package %1").arg(package.id));
        return package.id;
    }
    // Counts retired packages too, since they keep their positions: with 1 to 4 taken, the new one
    // gets 5, even if 4 is retired. In an empty table it gets 1.
    QSqlQuery last = m_db.run(QStringLiteral("SELECT COALESCE(MAX(position), 0) FROM packages"));
    if (!last.next())
        return storageFailure(last);
    const int position = last.value(0).toInt() + 1;
    last.finish();
    const QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO packages (position, name, amount, show_amount, months,"
                                                " traffic_allowance) VALUES (?, ?, ?, ?, ?, ?)"),
                                 {position, package.name, package.amount, package.showAmount, package.months,
                                  allowance});
    if (!q.isActive())
        return storageFailure(q);
    // The row just added has the highest position, which is how its id is found.
    QSqlQuery id = m_db.run(QStringLiteral("SELECT id FROM packages ORDER BY position DESC LIMIT 1"));
    if (!id.next())
        return storageFailure(id);
    return id.value(0).toLongLong();
}

// Orders keep their own copy of the package's details, so those already made can still be shown
// and paid.
Result<bool> BillingStore::retirePackage(qint64 id)
{
    return kPackageTable.retire(m_db, id);
}

// Hands over the full list, retired packages included, because they hold positions as well.
Result<void> BillingStore::orderPackages(const QList<qint64> &ids)
{
    return kPackageTable.reorder(m_db, allPackages(), ids);
}
