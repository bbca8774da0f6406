/*
 * Reads proxy lines and records which line an account last used. Every method runs one statement
 * through the database handle, and a failed statement comes back as an error, distinct from an
 * empty result. markLineUse writes the line_id and line_seen_at pair that lineUsers later counts.
 */
#include "LineStore.h"

#include "Database.h"

namespace {

// Columns are read by position, so this order must match kLineColumns.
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
    return line;
}

const QString kLineColumns = QStringLiteral(
    "SELECT id, name, region, address, port, protocol, secret, method, security, server_name, tags, status FROM lines");

} // namespace

Result<std::optional<LineRecord>> LineStore::line(qint64 id) const
{
    QSqlQuery q = m_db.run(kLineColumns + QStringLiteral(" WHERE id = ?"), {id});
    return optionalRow(q, lineFrom);
}

Result<QList<LineRecord>> LineStore::lines() const
{
    QSqlQuery q = m_db.run(kLineColumns + QStringLiteral(" ORDER BY sort_order, id"));
    // Without this check a failed query would pass for an empty list.
    if (!q.isActive())
        return storageFailure(q);
    QList<LineRecord> result;
    while (q.next())
        result.append(lineFrom(q));
    return result;
}

// Lines nobody used since then have no entry, so read a missing key as 0.
Result<QHash<qint64, qint64>> LineStore::lineUsers(qint64 since) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT line_id, COUNT(*) FROM users WHERE line_id IS NOT NULL"
                                          " AND line_seen_at > ? GROUP BY line_id"),
                           {since});
    if (!q.isActive())
        return storageFailure(q);
    QHash<qint64, qint64> users;
    while (q.next())
        users.insert(q.value(0).toLongLong(), q.value(1).toLongLong());
    return users;
}

// Overwrites the previous line, so an account counts towards one line at most.
Result<void> LineStore::markLineUse(qint64 userId, qint64 lineId, qint64 now)
{
    return done(m_db.run(QStringLiteral("UPDATE users SET line_id = ?, line_seen_at = ? WHERE id = ?"),
                         {lineId, now, userId}));
}
