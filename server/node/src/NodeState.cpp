/*
 * Keeps the agent's memory across restarts in two JSON files, one for the user list and one for
 * unreported traffic. load fills the public fields once at start; the agent then changes them
 * directly and calls saveUsers or saveReports to put them on disk, so a change not followed by a
 * save is lost with the process. Both saves rewrite their whole file through writeFile.
 */
#include "NodeState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// Two files let the traffic be saved after each answered report without rewriting the accounts'
// secrets.
const QString kUsersFile = QStringLiteral("users.json");
const QString kReportsFile = QStringLiteral("reports.json");

// Counts go through double, as JSON numbers do, which is exact up to 2^53 bytes, about 9 petabytes
// per account and direction.
QJsonArray trafficToJson(const QHash<QString, UserTraffic> &traffic)
{
    QJsonArray users;
    for (auto it = traffic.cbegin(); it != traffic.cend(); ++it) {
        users.append(QJsonObject{{QStringLiteral("id"), it.key()},
                                 {QStringLiteral("uplink"), double(it->uplink)},
                                 {QStringLiteral("downlink"), double(it->downlink)}});
    }
    return users;
}

// A missing or non-numeric count reads as 0, and when an id appears twice the later entry wins.
QHash<QString, UserTraffic> trafficFromJson(const QJsonArray &users)
{
    QHash<QString, UserTraffic> traffic;
    for (const QJsonValue &value : users) {
        const QJsonObject user = value.toObject();
        traffic.insert(user.value(QLatin1String("id")).toString(),
                       {qint64(user.value(QLatin1String("uplink")).toDouble()),
                        qint64(user.value(QLatin1String("downlink")).toDouble())});
    }
    return traffic;
}

Result<void> writeFile(const QString &path, const QJsonObject &content)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a crash midway leaves the
    // previous file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Narrowed before the content is written, since the user list carries secrets; the rename
    // keeps the mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(content).toJson(QJsonDocument::Compact));
    // Also catches an earlier failed write: QSaveFile remembers it, and commit then fails without
    // replacing the old file.
    if (!file.commit())
        return failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return {};
}

// The file's object; no file is an empty object, a damaged one an error.
Result<QJsonObject> readFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty file counts as damaged too, since it does not parse; only an absent one starts from
    // nothing.
    if (!doc.isObject())
        return failure(QStringLiteral("%1 is damaged: %2").arg(path, error.errorString()));
    return doc.object();
}

} // namespace

NodeState::NodeState(QString dir) : m_dir(std::move(dir)) {}

// Stops at the first error, possibly with the users read and the reports not, so the state must
// not be used after a failure. main exits in that case.
Result<void> NodeState::load()
{
    if (!QDir().mkpath(m_dir))
        return failure(QStringLiteral("cannot create %1").arg(m_dir));
    // The execute bit is what lets the owner reach files inside the folder.
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const Result<QJsonObject> usersDoc = readFile(QDir(m_dir).filePath(kUsersFile));
    if (!usersDoc)
        return failure(usersDoc.error());
    // 0 when absent, the same version the agent asks with until it has received a full list.
    version = qint64(usersDoc->value(QLatin1String("version")).toDouble());
    users.clear();
    for (const QJsonValue &value : usersDoc->value(QLatin1String("users")).toArray()) {
        const QJsonObject entry = value.toObject();
        AllowedUser user{entry.value(QLatin1String("id")).toString(), {}};
        const QJsonObject secrets = entry.value(QLatin1String("secrets")).toObject();
        for (auto it = secrets.begin(); it != secrets.end(); ++it)
            user.secrets.insert(it.key(), it.value().toString());
        // The id is the map's key and the name given to the core, so an entry without one is
        // dropped.
        if (!user.id.isEmpty())
            users.insert(user.id, user);
    }

    const Result<QJsonObject> reportsDoc = readFile(QDir(m_dir).filePath(kReportsFile));
    if (!reportsDoc)
        return failure(reportsDoc.error());
    // A node without a record of its sequences starts from the clock, so that
    // a lost state folder never reuses a sequence the backend has applied.
    nextSequence = reportsDoc->contains(QLatin1String("nextSequence"))
        ? qint64(reportsDoc->value(QLatin1String("nextSequence")).toDouble())
        : QDateTime::currentMSecsSinceEpoch();
    held = trafficFromJson(reportsDoc->value(QLatin1String("held")).toArray());
    // held is replaced by assignment, but frozen is appended to and has to be emptied first.
    frozen.clear();
    for (const QJsonValue &value : reportsDoc->value(QLatin1String("frozen")).toArray()) {
        const QJsonObject report = value.toObject();
        // Values follow the field order of FrozenReport. The array's order is kept, because the
        // agent always sends the first report and removes it once answered.
        frozen.append({qint64(report.value(QLatin1String("sequence")).toDouble()),
                       report.value(QLatin1String("online")).toInt(),
                       trafficFromJson(report.value(QLatin1String("users")).toArray())});
    }
    return {};
}

Result<void> NodeState::saveUsers() const
{
    QJsonArray list;
    for (const AllowedUser &user : users) {
        QJsonObject secrets;
        for (auto it = user.secrets.cbegin(); it != user.secrets.cend(); ++it)
            secrets.insert(it.key(), it.value());
        list.append(QJsonObject{{QStringLiteral("id"), user.id}, {QStringLiteral("secrets"), secrets}});
    }
    // The version is stored beside the list it describes, so a crash cannot pair a new version
    // with an old list.
    return writeFile(QDir(m_dir).filePath(kUsersFile),
                     QJsonObject{{QStringLiteral("version"), double(version)}, {QStringLiteral("users"), list}});
}

Result<void> NodeState::saveReports() const
{
    QJsonArray reports;
    // There can be several: 2500 held accounts at 1000 per report freeze into three, each with its
    // own sequence.
    for (const FrozenReport &report : frozen) {
        reports.append(QJsonObject{{QStringLiteral("sequence"), double(report.sequence)},
                                   {QStringLiteral("online"), report.online},
                                   {QStringLiteral("users"), trafficToJson(report.users)}});
    }
    // Freezing moves counts from held to frozen and advances nextSequence. Saving all three in one
    // replacement keeps a restart from seeing the same bytes in both places, or a used sequence as
    // free.
    return writeFile(QDir(m_dir).filePath(kReportsFile),
                     QJsonObject{{QStringLiteral("nextSequence"), double(nextSequence)},
                                 {QStringLiteral("held"), trafficToJson(held)},
                                 {QStringLiteral("frozen"), reports}});
}
