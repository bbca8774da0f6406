/*
 * Carries out the operator's node and account-time tasks and prints the outcome for a terminal.
 * runNodeCommand picks one helper by the parsed task and hands on its exit code. The helpers check
 * their arguments first, then make one change or read through a store. Store calls can end in two
 * ways short of success: a failed Result means storage went wrong, while a false value inside a
 * good Result means the named thing was absent or already there.
 */
#include "admin/NodeCommands.h"

#include "accounts/AccountStore.h"
#include "foundation/Clock.h"
#include "foundation/CommandOutput.h"
#include "db/Database.h"
#include "lines/LineStore.h"
#include "lines/NodeController.h"
#include "lines/NodeStore.h"

#include <QDateTime>
#include <QTextStream>

using CommandOutput::fail;
using CommandOutput::out;

namespace {

// Checks the id, the list and the existence of the lines before a key is made, so a refused
// command writes nothing.
int addNode(Database &db, const QString &id, const QString &lineList, const Clock &clock)
{
    if (!NodeController::isValidNodeId(id))
        return fail(QStringLiteral("a node id is 1 to 64 letters, digits, - and _"));
    QList<qint64> lineIds;
    for (const QString &part : lineList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 lineId = part.trimmed().toLongLong(&ok);
        if (!ok || lineId <= 0 || lineIds.contains(lineId))
            return fail(QStringLiteral("--node-lines is a list of distinct line ids such as 1,2"));
        lineIds.append(lineId);
    }
    if (lineIds.isEmpty())
        return fail(QStringLiteral("--add-node needs --node-lines IDS"));
    const Result<QList<LineRecord>> lines = LineStore(db).allLines();
    if (!lines)
        return fail(lines.error());
    // Names the first id that matches no stored line, rather than storing a node that refers to
    // it.
    for (const qint64 lineId : lineIds) {
        if (std::none_of(lines->begin(), lines->end(), [lineId](const LineRecord &line) { return line.id == lineId; }))
            return fail(QStringLiteral("no line %1").arg(lineId));
    }
    // The plain key lives only in this variable; the store gets its hash. It is printed after the
    // insert has succeeded, so a key on screen belongs to a stored node.
    const QString key = NodeController::newKey(id);
    const Result<bool> added = NodeStore(db).addNode(id, NodeController::keyHash(key), lineIds, clock.secs());
    if (!added)
        return fail(added.error());
    if (!*added)
        return fail(QStringLiteral("node %1 exists; --rotate-node-key gives it a new key").arg(id));
    out() << "node " << id << " added; its key, shown only now:" << Qt::endl << key << Qt::endl;
    return 0;
}

int rotateNodeKey(Database &db, const QString &id)
{
    const QString key = NodeController::newKey(id);
    // A malformed id cannot belong to a node, so it takes the same path as an unknown one and the
    // store is not asked.
    const Result<bool> set = NodeController::isValidNodeId(id) ? NodeStore(db).setKeyHash(id, NodeController::keyHash(key))
                                                              : Result<bool>(false);
    if (!set)
        return fail(set.error());
    if (!*set)
        return fail(QStringLiteral("no node %1").arg(id));
    out() << "node " << id << " has a new key, shown only now; the old one no longer works:" << Qt::endl
          << key << Qt::endl;
    return 0;
}

// One node per row: id, lines, last report, accounts online (0 once the
// report is older than two intervals), bytes up and down in all.
int listNodes(Database &db, const Clock &clock)
{
    const Result<QList<NodeRecord>> nodes = NodeStore(db).nodes();
    if (!nodes)
        return fail(nodes.error());
    const qint64 at = clock.secs();
    for (const NodeRecord &node : *nodes) {
        QStringList lines;
        for (const qint64 id : node.lineIds)
            lines << QString::number(id);
        // With a report at 1000 and an interval of 60, the node is fresh up to and including 1120
        // and stale from 1121. The cast makes the sum 64-bit.
        const bool fresh = node.reportAt > 0 && node.reportAt + 2 * qint64(node.reportInterval) >= at;
        const QString last = node.reportAt == 0
            ? QStringLiteral("never reported")
            : QDateTime::fromSecsSinceEpoch(node.reportAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                + (fresh ? QString() : QStringLiteral(" (stale)"));
        out() << node.id << "\tlines " << lines.join(QLatin1Char(',')) << '\t' << last << '\t'
              << (fresh ? node.online : 0) << " online\tup " << node.uplink << " B\tdown " << node.downlink << " B"
              << Qt::endl;
    }
    return 0;
}

int endAccountTime(Database &db, const QString &email, const Clock &clock)
{
    const Result<bool> ended = AccountStore(db, clock).endTime(email, clock.secs());
    if (!ended)
        return fail(ended.error());
    if (!*ended)
        return fail(QStringLiteral("no such account"));
    out() << "the account's time ends now; line servers drop it at their next fetch" << Qt::endl;
    return 0;
}

} // namespace

int runNodeCommand(Database &db, const CommandLine &commandLine, const Clock &clock)
{
    using Task = CommandLine::Task;
    // A task from another command group ends in an error exit code instead of being ignored.
    switch (commandLine.task) {
    case Task::AddNode:
        return addNode(db, commandLine.taskArgument, commandLine.nodeLines, clock);
    case Task::RotateNodeKey:
        return rotateNodeKey(db, commandLine.taskArgument);
    case Task::ListNodes:
        return listNodes(db, clock);
    case Task::EndAccountTime:
        return endAccountTime(db, commandLine.taskArgument, clock);
    default:
        return fail(QStringLiteral("not a node command"));
    }
}
