#pragma once

#include "foundation/Result.h"
#include "foundation/UserCredentials.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class Database;

// A line server's agent as the backend knows it: which lines it serves and
// what it last reported.
struct NodeRecord {
    QString id;
    QList<qint64> lineIds;
    qint64 createdAt = 0;
    qint64 reportAt = 0;     // 0: never reported
    int reportInterval = 0;  // seconds between its reports, as it said
    int online = 0;          // accounts that moved traffic in its last interval
    qint64 uplink = 0;       // bytes reported in all
    qint64 downlink = 0;
};

// One account on the lines' user lists.
struct NodeUser {
    qint64 accountId = 0;
    UserCredentials credentials;
    bool allowed = true;     // false: a removal
};

// The user lists' changes after a version, and the version they bring a node to.
struct UserChanges {
    qint64 version = 0;
    QList<NodeUser> users;
};

// What a node counted in one interval.
struct NodeReport {
    struct Usage {
        qint64 accountId = 0;
        qint64 uplink = 0;
        qint64 downlink = 0;
    };
    qint64 sequence = 0;
    int intervalSeconds = 0;
    QList<Usage> users;
    int online = 0;
};

// Nodes, their reports, the traffic counted per account and period, and who
// is on the lines' user lists: every account whose time has not run out and
// that is not over its traffic allowance.
class NodeStore
{
public:
    explicit NodeStore(Database &db) : m_db(db) {}

    // False when a node with the id exists.
    Result<bool> addNode(const QString &id, const QString &keyHash, const QList<qint64> &lineIds, qint64 now);
    // False when there is no such node.
    Result<bool> setKeyHash(const QString &id, const QString &keyHash);
    Result<std::optional<QString>> keyHash(const QString &id) const;
    Result<std::optional<NodeRecord>> node(const QString &id) const;
    Result<QList<NodeRecord>> nodes() const;

    // Brings the lists up to date (accounts whose time ran out or whose
    // allowance is spent leave, new and renewed ones join, each under a new
    // version), then returns what changed after the version: only the
    // accounts on the lists when since is 0.
    Result<UserChanges> userChanges(qint64 since, qint64 now);
    // The accounts allowed on the lines now, without touching the lists.
    Result<QList<NodeUser>> allowedUsers(qint64 now) const;

    // Applies the report once per (node, sequence), in one transaction: the
    // traffic per account and period, the allowances it spends, the node's
    // online count and totals. False for a sequence applied before.
    Result<bool> applyReport(const QString &nodeId, const NodeReport &report, qint64 now);

    // Accounts online per line: the latest report of each node serving it,
    // none once the report is older than two of its intervals.
    Result<QHash<qint64, qint64>> onlineByLine(qint64 now) const;

    // Forgets which sequences were applied before the time.
    void purgeReports(qint64 before);

private:
    // Adds the accounts' bytes to their current periods; bars those whose
    // allowance they spend.
    Result<void> countTraffic(const QList<NodeReport::Usage> &batch, qint64 now);

    Database &m_db;
};
