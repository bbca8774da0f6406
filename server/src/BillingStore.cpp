/*
 * Runs the SQL for packages, orders, due dates and the app version, and reports storage failures
 * through Result, apart from the purge, which returns nothing. An order is inserted with its
 * package's id and amount, read back by its number and then marked paid once. Payment and plain
 * extension share one compare-and-set loop on the user's due date; payment runs it inside a
 * transaction, so the paid mark and the new date are kept or dropped together. The callers supply
 * the times and the rule that computes a new due date.
 */
#include "BillingStore.h"

#include "Database.h"

namespace {

// Reads columns by index, so both package queries must select id, name, amount and show_amount in
// this order.
PackageRecord packageFrom(const QSqlQuery &q)
{
    return PackageRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2), q.value(3)};
}

// Sets the due date from its current value, retrying when another server or
// statement changed it in between, so no extension is lost.
Result<qint64> compareAndExtend(const Database &db, qint64 userId, const std::function<qint64(qint64)> &extend)
{
    // Suppose two callers each add 100 to a due date of 1000. One writes 1100; the other's update
    // matches no row, so it reads 1100 and writes 1200. `extend` runs again on each attempt and
    // must depend only on its argument, without side effects.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QSqlQuery current = db.run(QStringLiteral("SELECT due_at FROM users WHERE id = ?"), {userId});
        if (!current.next())
            return storageFailure(current);
        const qint64 due = current.value(0).toLongLong();
        current.finish();
        const qint64 next = extend(due);
        QSqlQuery update = db.run(QStringLiteral("UPDATE users SET due_at = ? WHERE id = ? AND due_at = ?"),
                                  {next, userId, due});
        // An inactive query is an error and ends the loop, while zero changed rows only means the
        // date moved and is tried again.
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
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, name, amount, show_amount FROM packages ORDER BY position"));
    // An empty table still leaves the query active and yields an empty list, not a failure.
    if (!q.isActive())
        return storageFailure(q);
    QList<PackageRecord> list;
    while (q.next())
        list.append(packageFrom(q));
    return list;
}

// Matches the stored position value, not the nth row, so a gap in the positions finds nothing.
Result<std::optional<PackageRecord>> BillingStore::packageAt(qint64 position) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, name, amount, show_amount FROM packages WHERE position = ?"),
                           {position});
    return optionalRow(q, packageFrom);
}

// Returns true when the order was stored and false when the user is at the cap. With maxOpen 3,
// two open orders let the insert through, and three make the SELECT yield no row. Only unpaid
// orders created after openSince count. The amount is copied into the order, so a later price
// change leaves it alone.
Result<bool> BillingStore::insertOrder(const QString &orderNo, qint64 userId, const PackageRecord &package, qint64 now,
                                       qint64 openSince, int maxOpen)
{
    // Counted and inserted in one statement, so parallel requests do not both slip under the cap.
    const QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO orders (order_no, user_id, package_id, amount, created_at)"
                                                " SELECT ?, ?, ?, ?, ? WHERE (SELECT COUNT(*) FROM orders"
                                                " WHERE user_id = ? AND paid_at IS NULL AND created_at > ?) < ?"),
                                 {orderNo, userId, package.id, package.amount, now, userId, openSince, maxOpen});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

// The cutoff itself is included, the complement of the strict comparison in insertOrder: given the
// same time, an unpaid order is either counted there or deleted here.
void BillingStore::purgeUnpaidOrders(qint64 createdBefore)
{
    m_db.run(QStringLiteral("DELETE FROM orders WHERE paid_at IS NULL AND created_at <= ?"), {createdBefore});
}

Result<std::optional<OrderRecord>> BillingStore::order(const QString &orderNo) const
{
    // These are inner joins, so an order whose package or user row is gone is not found. The
    // amount is the order's own, while name and months are the package's current ones.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT o.user_id, o.amount, o.created_at, o.paid_at, p.name, p.months, u.due_at"
                                          " FROM orders o JOIN packages p ON p.id = o.package_id"
                                          " JOIN users u ON u.id = o.user_id WHERE o.order_no = ?"),
                           {orderNo});
    return optionalRow(q, [](const QSqlQuery &row) {
        return OrderRecord{row.value(0).toLongLong(), row.value(1),           row.value(2).toLongLong(),
                           !row.value(3).isNull(),    row.value(4).toString(), row.value(5).toInt(),
                           row.value(6).toLongLong()};
    });
}

Result<BillingStore::PaymentOutcome> BillingStore::payOrder(const QString &orderNo, qint64 userId, qint64 now,
                                                            const std::function<qint64(qint64)> &extend)
{
    QSqlDatabase db = m_db.connection();
    if (!db.transaction())
        return failure(QStringLiteral("cannot begin a transaction"));
    // The paid_at condition lets one caller through: a repeated payment changes no row and cannot
    // extend the date twice. An order number that does not exist ends in the same AlreadyPaid
    // branch.
    QSqlQuery markPaid = m_db.run(QStringLiteral("UPDATE orders SET paid_at = ? WHERE order_no = ? AND paid_at IS NULL"),
                                  {now, orderNo});
    if (!markPaid.isActive()) {
        // The error is taken from the query before the rollback runs.
        const Failure failed = storageFailure(markPaid);
        db.rollback();
        return failed;
    }
    if (markPaid.numRowsAffected() != 1) {
        db.rollback();
        return PaymentOutcome{Payment::AlreadyPaid, 0};
    }
    const Result<qint64> due = compareAndExtend(m_db, userId, extend);
    // Commit is tried only after the extension succeeded. Either failure rolls back the paid mark
    // too, so the order stays unpaid and can be paid again.
    if (!due || !db.commit()) {
        db.rollback();
        return failure(due ? QStringLiteral("commit failed") : due.error());
    }
    return PaymentOutcome{Payment::Paid, *due};
}

// Needs no transaction, since the conditional UPDATE is a single statement.
Result<qint64> BillingStore::extendDue(qint64 userId, const std::function<qint64(qint64)> &extend)
{
    return compareAndExtend(m_db, userId, extend);
}

Result<std::optional<QPair<QString, QString>>> BillingStore::appVersion() const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT version, file_path FROM app_version WHERE id = 1"));
    return optionalRow(q, [](const QSqlQuery &row) { return qMakePair(row.value(0).toString(), row.value(1).toString()); });
}

Result<double> BillingStore::trafficTotalGb(double fallback) const
{
    // The setting is kept as text, so the fallback is passed as text and converted back: 100 goes
    // in as "100" and returns as 100.
    const Result<QString> total = m_db.setting(QStringLiteral("trafficTotalGB"), QString::number(fallback));
    if (!total)
        return failure(total.error());
    return total->toDouble();
}
