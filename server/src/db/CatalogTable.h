#pragma once

#include "foundation/Result.h"

#include <QList>
#include <QString>

class Database;

// A table of the catalog (lines, packages) whose rows the operator retires
// and puts in the order the client shows them. A retired row stays, so the
// orders and reports that name it keep their meaning.
struct CatalogTable {
    QString table;          // "lines"
    QString noun;           // "line", as failures name a row
    QString positionColumn; // the column the table is sorted by
    int firstPosition = 0;
    // A unique position column: every row is moved out of the way (to -id)
    // before any takes its new place.
    bool uniquePositions = false;

    // False when there is no such row.
    Result<bool> retire(Database &db, qint64 id) const;
    // The named rows first, in that order, then the rest as they were;
    // `current` holds every row's id in the present order. Fails, changing
    // nothing, when a named row does not exist.
    Result<void> reorder(Database &db, const QList<qint64> &current, const QList<qint64> &ids) const;
    // The same, with the present order taken from every row as its store
    // lists them (each with an id), or the failure to list them.
    template <typename Row>
    Result<void> reorder(Database &db, const Result<QList<Row>> &rows, const QList<qint64> &ids) const
    {
        if (!rows)
            return failure(rows.error());
        QList<qint64> current;
        for (const Row &row : *rows)
            current.append(row.id);
        return reorder(db, current, ids);
    }
};
