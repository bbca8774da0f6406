#pragma once

#include "CoreApi.h"
#include "foundation/Result.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

// An account allowed on the node's lines: its name on the lines (u<id>) and
// its secret per protocol.
struct AllowedUser {
    QString id;
    QHash<QString, QString> secrets;
};

// Traffic read from the core and not yet acknowledged by the backend. A
// report once sent is frozen: it goes again, byte for byte, under its
// sequence until the backend answers, which applies a sequence only once.
// Counts read meanwhile wait in the held bucket for the next report.
struct FrozenReport {
    qint64 sequence = 0;
    int online = 0;
    QHash<QString, UserTraffic> users;
};

// What the agent keeps on disk: the last user list with its version, and the
// unreported traffic with the next sequence. Written whole, atomically, for
// the owner only (the list holds the accounts' secrets).
class NodeState
{
public:
    explicit NodeState(QString dir);

    // Reads both files; a missing file is an empty state.
    Result<void> load();
    Result<void> saveUsers() const;
    Result<void> saveReports() const;

    qint64 version = 0;
    QMap<QString, AllowedUser> users;

    qint64 nextSequence = 0;
    QHash<QString, UserTraffic> held;
    QList<FrozenReport> frozen;

private:
    QString m_dir;
};
