/*
 * Reads and writes the lines table and notes on an account which line it last used. Reads share
 * one column list and one row mapper, so the two must stay in the same order. Retiring keeps the
 * row: service queries filter it out, management queries still see it, and storing the same id
 * again brings it back in its old place.
 */
#include "lines/LineStore.h"

#include "db/CatalogTable.h"
#include "db/Database.h"

namespace {

// Lines are shown by sort_order, from 0; a place may be shared.
const CatalogTable kLineTable{QStringLiteral("lines"), QStringLiteral("line"), QStringLiteral("sort_order"), 0, false};

// Reads by position, so the indexes follow the order of kLineColumns; a column added in the middle
// there shifts all the later ones here.
LineRecord lineFrom(const QSqlQuery &q)
{
    LineRecord line;
    line.id = q.value(0).toLongLong();
    line.name = q.value(1).toString();
    line.region = q.value(2).toString();
    line.address = q.value(3).toString();
    line.port = q.value(4).toInt();
    line.protocol = q.value(5).toString();
    line.secret = q.value(6).toString();
    line.method = q.value(7).toString();
    line.security = q.value(8).toString();
    line.serverName = q.value(9).toString();
    line.tags = q.value(10).toString();
    line.status = q.value(11).toInt();
    line.retired = q.value(12).toInt() != 0;
    return line;
}

const QString kLineColumns = QStringLiteral(
    "SELECT id, name, region, address, port, protocol, secret, method, security, server_name, tags, status, retired FROM lines");

} // namespace

// A retired line gives an empty optional, just like an unknown id; neither is a storage failure.
Result<std::optional<LineRecord>> LineStore::line(qint64 id) const
{
    QSqlQuery q = m_db.run(kLineColumns + QStringLiteral(" WHERE id = ? AND retired = 0"), {id});
    return optionalRow(q, lineFrom);
}

Result<QList<LineRecord>> LineStore::lines() const
{
    // The id settles the order of lines that share a place.
    return selectLines(QStringLiteral(" WHERE retired = 0 ORDER BY sort_order, id"));
}

Result<QList<LineRecord>> LineStore::allLines() const
{
    return selectLines(QStringLiteral(" ORDER BY sort_order, id"));
}

// The tail is joined to the SQL as it stands with nothing bound, so callers must pass fixed text.
Result<QList<LineRecord>> LineStore::selectLines(const QString &tail) const
{
    QSqlQuery q = m_db.run(kLineColumns + tail);
    return allRows(q, lineFrom);
}

// Overwrites the previous values, so an account holds one line and one time, not a history.
Result<void> LineStore::markLineUse(qint64 userId, qint64 lineId, qint64 now)
{
    return done(m_db.run(QStringLiteral("UPDATE users SET line_id = ?, line_seen_at = ? WHERE id = ?"),
                         {lineId, now, userId}));
}

Result<void> LineStore::putLine(const LineRecord &line)
{
    // A known id keeps its place, even when retired. A new one goes after the highest: places 0, 1
    // and 4 give 5, and an empty table gives -1 + 1 = 0.
    QSqlQuery place = m_db.run(QStringLiteral("SELECT COALESCE((SELECT sort_order FROM lines WHERE id = ?),"
                                              " (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM lines))"),
                               {line.id});
    // This SELECT yields one row whatever the table holds, so getting none means that the query
    // failed.
    if (!place.next())
        return storageFailure(place);
    const int order = place.value(0).toInt();
    place.finish();
    return done(m_db.run(QStringLiteral("INSERT INTO lines (id, name, region, address, port, protocol, secret, method,"
                                        " security, server_name, tags, status, sort_order, retired)"
                                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"
                                        " ON CONFLICT(id) DO UPDATE SET name = excluded.name, region = excluded.region,"
                                        " address = excluded.address, port = excluded.port,"
                                        " protocol = excluded.protocol, secret = excluded.secret,"
                                        " method = excluded.method, security = excluded.security,"
                                        " server_name = excluded.server_name, tags = excluded.tags,"
                                        " status = excluded.status, sort_order = excluded.sort_order, retired = 0"),
                         {line.id, line.name, line.region, line.address, line.port, line.protocol, line.secret,
                          line.method, line.security, line.serverName, line.tags, line.status, order}));
}

Result<bool> LineStore::retireLine(qint64 id)
{
    return kLineTable.retire(m_db, id);
}

Result<void> LineStore::orderLines(const QList<qint64> &ids)
{
    // Takes the retired lines as well, since they hold places too.
    return kLineTable.reorder(m_db, allLines(), ids);
}
