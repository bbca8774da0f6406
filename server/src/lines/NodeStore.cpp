/*
 * Keeps the nodes, the accounts allowed on the lines and the traffic that nodes report. Access is
 * worked out from an account's end time and its allowance mark, and stored with a version so that
 * a node can fetch just what changed since its last visit. Reports feed back into this:
 * applyReport adds traffic, a spent allowance sets the mark, and the next userChanges turns the
 * mark into a removal. Both of these run in one transaction, so a failure part way leaves nothing
 * behind.
 */
#include "lines/NodeStore.h"

#include "db/Database.h"
#include "accounts/TrafficPeriod.h"

namespace {

// The order matches the indexes in nodeFrom. The key hash is left out and is read only through
// keyHash.
const QString kNodeColumns = QStringLiteral(
    "SELECT id, line_ids, created_at, report_at, report_interval, online, uplink, downlink FROM nodes");

QList<qint64> lineIdsFrom(const QString &text)
{
    QList<qint64> ids;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.append(part.toLongLong());
    return ids;
}

// The inverse of lineIdsFrom: the ids 3 and 7 are stored as "3,7".
QString lineIdsText(const QList<qint64> &ids)
{
    QStringList parts;
    for (const qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

NodeRecord nodeFrom(const QSqlQuery &q)
{
    NodeRecord node;
    node.id = q.value(0).toString();
    node.lineIds = lineIdsFrom(q.value(1).toString());
    node.createdAt = q.value(2).toLongLong();
    node.reportAt = q.value(3).toLongLong();
    node.reportInterval = q.value(4).toInt();
    node.online = q.value(5).toInt();
    node.uplink = q.value(6).toLongLong();
    node.downlink = q.value(7).toLongLong();
    return node;
}

// Expects id, the vmess, vless and trojan secrets, then the access flag, in that order; each query
// that uses it must select all five.
NodeUser userFrom(const QSqlQuery &q)
{
    return NodeUser{q.value(0).toLongLong(),
                    UserCredentials{q.value(1).toString(), q.value(2).toString(), q.value(3).toString()},
                    q.value(4).toInt() != 0};
}

// Whether an account belongs on the lines, as SQL over users: its time has
// not run out and it is not over its allowance. Binds now twice.
const QString kAllowed = QStringLiteral("(due_at > ? AND over_allowance_until <= ?)");

// Accounts per statement of a report: four bound values each, well inside
// SQLite's and PostgreSQL's limits on bound values.
constexpr qsizetype kAccountsPerStatement = 500;

// Runs the steps in one transaction; rolls back when any fails.
template <typename T, typename Steps>
Result<T> inTransaction(Database &db, Steps steps)
{
    QSqlDatabase connection = db.connection();
    if (!connection.transaction())
        return failure(QStringLiteral("cannot begin a transaction"));
    Result<T> result = steps();
    // Tests for failure, not for the value inside: a Result<bool> holding false still commits.
    if (!result) {
        connection.rollback();
        return result;
    }
    if (!connection.commit()) {
        // Ends the transaction after a failed commit, so the connection does not carry it into
        // later work.
        connection.rollback();
        return failure(QStringLiteral("commit failed"));
    }
    return result;
}

} // namespace

// Gives false when the id is taken; the existing node keeps its key and lines, as the conflict
// changes no row.
Result<bool> NodeStore::addNode(const QString &id, const QString &keyHash, const QList<qint64> &lineIds, qint64 now)
{
    const QSqlQuery q = m_db.run(QStringLiteral("INSERT INTO nodes (id, key_hash, line_ids, created_at) VALUES (?, ?, ?, ?)"
                                                " ON CONFLICT(id) DO NOTHING"),
                                 {id, keyHash, lineIdsText(lineIds), now});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

// False when there is no such node. The old key stops working with this update, because the hash
// is read at each authentication.
Result<bool> NodeStore::setKeyHash(const QString &id, const QString &keyHash)
{
    const QSqlQuery q = m_db.run(QStringLiteral("UPDATE nodes SET key_hash = ? WHERE id = ?"), {keyHash, id});
    if (!q.isActive())
        return storageFailure(q);
    return q.numRowsAffected() == 1;
}

Result<std::optional<QString>> NodeStore::keyHash(const QString &id) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT key_hash FROM nodes WHERE id = ?"), {id});
    return optionalRow(q, [](const QSqlQuery &row) { return row.value(0).toString(); });
}

Result<std::optional<NodeRecord>> NodeStore::node(const QString &id) const
{
    QSqlQuery q = m_db.run(kNodeColumns + QStringLiteral(" WHERE id = ?"), {id});
    return optionalRow(q, nodeFrom);
}

Result<QList<NodeRecord>> NodeStore::nodes() const
{
    QSqlQuery q = m_db.run(kNodeColumns + QStringLiteral(" ORDER BY id"));
    return allRows(q, nodeFrom);
}

// Brings the stored access flags up to date, stamps each account that changes with a new version,
// then returns those stamped after since. Say a node last saw 41 and another node's fetch took 42:
// this call takes 43 and returns the changes of both 42 and 43. The version rises even when no
// account changes, so a gap in the numbers means nothing.
Result<UserChanges> NodeStore::userChanges(qint64 since, qint64 now)
{
    return inTransaction<UserChanges>(m_db, [&]() -> Result<UserChanges> {
        // The counter's row stays locked until the commit: a server that
        // changes the lists after us waits, and takes a higher version.
        QSqlQuery clock = m_db.run(QStringLiteral("UPDATE access_clock SET version = version + 1 WHERE id = 1"
                                                  " RETURNING version"));
        if (!clock.isActive() || !clock.next())
            return storageFailure(clock);
        UserChanges changes;
        changes.version = clock.value(0).toLongLong();
        // Closes the RETURNING statement before the next ones; SQLite can refuse a commit while a
        // writing statement is still open.
        clock.finish();
        // Who leaves (time ended, allowance spent) and who joins, each a range
        // of a partial index: a fetch touches the accounts that change, not
        // every account there is.
        for (const char *leaving : {"due_at <= ?", "over_allowance_until > 0 AND over_allowance_until > ?"}) {
            // Together the two conditions are the opposite of kAllowed. Testing access_allowed = 1
            // leaves accounts that are already out with their old version, so they are not sent
            // again, and one that meets both conditions changes only once.
            if (Result<void> left = done(m_db.run(QStringLiteral("UPDATE users SET access_allowed = 0, access_version = ?"
                                                                 " WHERE access_allowed = 1 AND ")
                                                      + QLatin1String(leaving),
                                                  {changes.version, now}));
                !left)
                return failure(left.error());
        }
        // Picks up renewed accounts and those whose allowance mark has passed. A mark equal to now
        // has passed, so an account returns in the very second its new period starts.
        if (Result<void> joined = done(m_db.run(QStringLiteral("UPDATE users SET access_allowed = 1, access_version = ?"
                                                               " WHERE access_allowed = 0 AND ")
                                                    + kAllowed,
                                                {changes.version, now, now}));
            !joined)
            return failure(joined.error());
        // On the index of access_version; a first fetch needs no removals.
        QSqlQuery q = m_db.run(QStringLiteral("SELECT id, vmess_id, vless_id, trojan_password, access_allowed FROM users"
                                              " WHERE access_version > ?")
                                   + (since == 0 ? QStringLiteral(" AND access_allowed = 1") : QString())
                                   + QStringLiteral(" ORDER BY access_version, id"),
                               {since});
        if (!q.isActive())
            return storageFailure(q);
        while (q.next())
            changes.users.append(userFrom(q));
        return changes;
    });
}

// Works from the times themselves rather than the stored flag, so it is current without a
// userChanges before it and writes nothing. The constant 1 fills the access column that userFrom
// reads.
Result<QList<NodeUser>> NodeStore::allowedUsers(qint64 now) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, vmess_id, vless_id, trojan_password, 1 FROM users WHERE ")
                               + kAllowed + QStringLiteral(" ORDER BY id"),
                           {now, now});
    return allRows(q, userFrom);
}

// Adds one batch to the accounts' traffic and marks those that have spent their allowance. It
// opens no transaction of its own but runs in applyReport's, and it needs each account at most
// once in a batch.
Result<void> NodeStore::countTraffic(const QList<NodeReport::Usage> &batch, qint64 now)
{
    // Each account's period and allowance. An account deleted since the node
    // last fetched is not found: its bytes count for the node only.
    QStringList marks;
    // One placeholder per id. The batch must not be empty, which applyReport's loop ensures.
    QVariantList ids;
    for (const NodeReport::Usage &usage : batch) {
        marks << QStringLiteral("?");
        ids << usage.accountId;
    }
    QSqlQuery accounts = m_db.run(QStringLiteral("SELECT id, created_at, traffic_allowance FROM users WHERE id IN (")
                                      + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                  ids);
    if (!accounts.isActive())
        return storageFailure(accounts);
    struct Account {
        TrafficPeriod period;
        QVariant allowance;
    };
    // The period is worked out per account from its creation time, so accounts in one batch can
    // have different starts and ends.
    QHash<qint64, Account> found;
    while (accounts.next())
        found.insert(accounts.value(0).toLongLong(),
                     {TrafficPeriod::of(accounts.value(1).toLongLong(), now), accounts.value(2)});
    accounts.finish();

    QStringList rows;
    QVariantList values;
    for (const NodeReport::Usage &usage : batch) {
        const auto account = found.constFind(usage.accountId);
        // The account no longer exists, so it gets no traffic row.
        if (account == found.cend())
            continue;
        rows << QStringLiteral("(?, ?, ?, ?)");
        values << usage.accountId << account->period.start << usage.uplink << usage.downlink;
    }
    // Without this, a batch of deleted accounts only would produce an INSERT with no rows, which
    // is not valid SQL.
    if (rows.isEmpty())
        return {};
    // Adds to the period's row, or creates it, and returns the total after adding. With 600 up and
    // 400 down stored, a report of 50 and 150 returns 1200.
    QSqlQuery counted = m_db.run(QStringLiteral("INSERT INTO traffic (user_id, period_start, uplink, downlink) VALUES ")
                                     + rows.join(QLatin1Char(','))
                                     + QStringLiteral(" ON CONFLICT(user_id, period_start) DO UPDATE SET"
                                                      " uplink = traffic.uplink + excluded.uplink,"
                                                      " downlink = traffic.downlink + excluded.downlink"
                                                      " RETURNING user_id, uplink + downlink"),
                                 values);
    if (!counted.isActive())
        return storageFailure(counted);
    // Collected first and written after the RETURNING query is finished, so no update runs while
    // its rows are still being read.
    QList<std::pair<qint64, qint64>> spent; // account, end of its period
    while (counted.next()) {
        const qint64 id = counted.value(0).toLongLong();
        // Only ids taken from found were inserted, so this lookup does not create an entry.
        const Account &account = found[id];
        // Spent: off the lines until the next period starts.
        if (!account.allowance.isNull() && counted.value(1).toLongLong() >= account.allowance.toLongLong())
            spent.append({id, account.period.end});
    }
    counted.finish();
    // Sets only the mark; the access flag and its version follow at the next userChanges.
    for (const auto &[id, until] : std::as_const(spent)) {
        if (Result<void> over = done(m_db.run(QStringLiteral("UPDATE users SET over_allowance_until = ? WHERE id = ?"),
                                              {until, id}));
            !over)
            return over;
    }
    return {};
}

// Applies a report once per node and sequence, giving true when it was applied now and false when
// it was recorded earlier.
Result<bool> NodeStore::applyReport(const QString &nodeId, const NodeReport &report, qint64 now)
{
    return inTransaction<bool>(m_db, [&]() -> Result<bool> {
        // The insert is the test for a repeat. As it shares the transaction with the counting, a
        // later failure removes this row too, and the agent can send the same sequence again.
        const QSqlQuery first = m_db.run(QStringLiteral("INSERT INTO node_reports (node_id, sequence, received_at)"
                                                        " VALUES (?, ?, ?) ON CONFLICT(node_id, sequence) DO NOTHING"),
                                         {nodeId, report.sequence, now});
        if (!first.isActive())
            return storageFailure(first);
        if (first.numRowsAffected() != 1)
            return false;
        // Sums every entry, including accounts that no longer exist, so a node's total can exceed
        // what its accounts were charged.
        qint64 uplink = 0;
        qint64 downlink = 0;
        for (const NodeReport::Usage &usage : report.users) {
            uplink += usage.uplink;
            downlink += usage.downlink;
        }
        // A few statements per batch of accounts rather than a few per
        // account: a fleet's reports carry thousands of them a minute.
        for (qsizetype start = 0; start < report.users.size(); start += kAccountsPerStatement) {
            // The last batch takes what is left: 1200 accounts go as 500, 500 and 200.
            const QList<NodeReport::Usage> batch = report.users.mid(start, kAccountsPerStatement);
            if (Result<void> counted = countTraffic(batch, now); !counted)
                return failure(counted.error());
        }
        // The online count replaces the last one, being a momentary figure, while the bytes are
        // added to the node's running totals.
        if (Result<void> noted = done(m_db.run(QStringLiteral("UPDATE nodes SET report_at = ?, report_interval = ?,"
                                                              " online = ?, uplink = uplink + ?, downlink = downlink + ?"
                                                              " WHERE id = ?"),
                                               {now, report.intervalSeconds, report.online, uplink, downlink, nodeId}));
            !noted)
            return failure(noted.error());
        return true;
    });
}

// Counts a node until two of its own intervals have passed without a report: one made at 1000 with
// an interval of 60 counts up to and including 1120. Nodes whose report time is still 0 are left
// out.
Result<QHash<qint64, qint64>> NodeStore::onlineByLine(qint64 now) const
{
    QSqlQuery q = m_db.run(QStringLiteral("SELECT line_ids, online FROM nodes"
                                          " WHERE report_at > 0 AND report_at + 2 * report_interval >= ?"),
                           {now});
    if (!q.isActive())
        return storageFailure(q);
    QHash<qint64, qint64> online;
    while (q.next()) {
        for (const qint64 line : lineIdsFrom(q.value(0).toString()))
            online[line] += q.value(1).toLongLong();
    }
    return online;
}

// These rows are what makes a repeated report recognisable. Once one is deleted, the same sequence
// would be counted again, so before must lie further back than an agent may still resend. The
// outcome of the delete is not passed on.
void NodeStore::purgeReports(qint64 before)
{
    m_db.run(QStringLiteral("DELETE FROM node_reports WHERE received_at < ?"), {before});
}
