/*
 * Retires catalog rows and renumbers their display order, with table and column names put into the
 * SQL text and values bound.
 */
#include "db/CatalogTable.h"

#include "db/Database.h"

Result<bool> CatalogTable::retire(Database &db, qint64 id) const
{
    const QSqlQuery q = db.run(QStringLiteral("UPDATE %1 SET retired = 1 WHERE id = ?").arg(table), {id});
    if (!q.isActive())
        return storageFailure(q);
    // The update matches by id alone, so retiring a row twice still gives true.
    return q.numRowsAffected() == 1;
}

Result<void> CatalogTable::reorder(Database &db, const QList<qint64> &current, const QList<qint64> &ids) const
{
    QList<qint64> order = ids;
    for (const qint64 id : ids) {
        if (!current.contains(id))
            return failure(QStringLiteral("no %1 %2").arg(noun).arg(id));
    }
    // With current 1, 2, 3 and ids 3, the order becomes 3, 1, 2.
    for (const qint64 id : current) {
        if (!order.contains(id))
            order.append(id);
    }
    // Otherwise swapping positions 1 and 2 would break the unique constraint at the first update.
    if (uniquePositions) {
        if (Result<void> cleared = done(db.run(QStringLiteral("UPDATE %1 SET %2 = -id").arg(table, positionColumn)));
            !cleared)
            return cleared;
    }
    const QString place = QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(table, positionColumn);
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (Result<void> moved = done(db.run(place, {int(firstPosition + i), order[i]})); !moved)
            return moved;
    }
    return {};
}
