/*
 * Serves the line servers' agents: a fetch of the accounts that may use the lines, and a report of
 * traffic and online counts. Both requests first pass authenticate, which throttles by source and
 * turns the bearer key into a node id; the rest of the work relies on that id alone. A fetch hands
 * the agent a version to send back next time, so later answers carry only changes. A report is
 * checked as a whole before NodeStore applies it, and its sequence number lets an agent send it
 * again without its traffic counting twice.
 */
#include "lines/NodeController.h"

#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "lines/LineStore.h"
#include "lines/NodeStore.h"
#include "http/RouteSupport.h"
#include "db/ThrottleStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

using namespace RouteSupport;

namespace {

// Wrong keys a source may send before it waits: 30 s at first, doubling with
// each further one up to an hour; forgotten an hour after the last.
constexpr int kFreeKeyFailures = 5;
constexpr qint64 kFirstKeyDelay = 30;
constexpr qint64 kMaxKeyDelay = 3600;
constexpr qint64 kForgetKeyFailuresAfter = 3600;
// Bytes one account can move in one report: far beyond any link, and exact in a double.
constexpr qint64 kMaxReportedBytes = qint64(1) << 50;
// Also bounds how long a silent node's online count stays in the list, since NodeStore keeps it
// for two intervals: two days at most.
constexpr int kMaxIntervalSeconds = 24 * 3600;

HttpResponse nodeResponse(const Reply &reply)
{
    HttpResponse response = envelopeResponse(reply);
    response.status = reply.code;
    // HTTP asks for this header with a 401, naming the scheme the client should use.
    if (reply.code == Status::Unauthorized)
        response.headers.append({QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")});
    return response;
}

// A whole number in [0, max] from JSON.
std::optional<qint64> count(const QJsonValue &value, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    // The range is tested before the cast, because converting a double that does not fit qint64 is
    // undefined. The cast back finds fractions: 1.5 becomes 1, which differs from 1.5, so it is
    // refused.
    const double d = value.toDouble();
    if (d < 0 || d > double(max) || d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

// Takes the report whole or not at all: one bad entry refuses everything, so no part of a faulty
// report is counted.
std::optional<NodeReport> reportFrom(const QJsonObject &body)
{
    NodeReport report;
    const std::optional<qint64> sequence = count(body.value(QLatin1String("sequence")), kMaxReportedBytes);
    const std::optional<qint64> interval = count(body.value(QLatin1String("intervalSeconds")), kMaxIntervalSeconds);
    const std::optional<qint64> online = count(body.value(QLatin1String("online")), 10'000'000);
    // An empty users array is a valid report, a missing one is not. Sequence and interval must be
    // at least 1, while online may be 0.
    if (!sequence || *sequence == 0 || !interval || *interval == 0 || !online
        || !body.value(QLatin1String("users")).isArray())
        return std::nullopt;
    report.sequence = *sequence;
    report.intervalSeconds = int(*interval);
    report.online = int(*online);
    QSet<qint64> seen;
    for (const QJsonValue &entry : body.value(QLatin1String("users")).toArray()) {
        const QJsonObject user = entry.toObject();
        const qint64 account = accountOfLineUser(user.value(QLatin1String("id")).toString());
        const std::optional<qint64> uplink = count(user.value(QLatin1String("uplink")), kMaxReportedBytes);
        const std::optional<qint64> downlink = count(user.value(QLatin1String("downlink")), kMaxReportedBytes);
        // A repeated account must not get through: NodeStore puts a batch into one upsert, and
        // PostgreSQL refuses to update the same row twice in one statement. An entry that is not
        // an object fails here too, as its counts are missing.
        if (account == 0 || !uplink || !downlink || seen.contains(account))
            return std::nullopt;
        seen.insert(account);
        report.users.append({account, *uplink, *downlink});
    }
    return report;
}

} // namespace

NodeController::NodeController(NodeStore &nodes, LineStore &lines, ThrottleStore &throttles, QByteArray secret,
                               const Clock &clock)
    : m_nodes(nodes), m_lines(lines), m_throttles(throttles), m_secret(std::move(secret)), m_clock(clock)
{
}

QString NodeController::newKey(const QString &nodeId)
{
    // The first dot ends the id when authenticate splits the key, which works because valid node
    // ids contain no dot.
    return nodeId + QLatin1Char('.') + QString::fromLatin1(Crypto::randomBytes(32).toHex());
}

QString NodeController::keyHash(const QString &key)
{
    // Hashes the full key including the node id, so the text passed in must be exactly what the
    // agent sends.
    return Crypto::sha256Hex(key);
}

bool NodeController::isValidNodeId(const QString &id)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return shape.match(id).hasMatch();
}

// Works in three steps: refuse if a source is locked, compare the key's hash with the stored one,
// and on a mismatch charge the failure to every source given. A storage failure refuses with the
// busy reply instead of letting the request through.
Refusable<QString> NodeController::authenticate(const HttpRequest &request, const QStringList &sources)
{
    QStringList keys;
    for (const QString &source : sources)
        keys << Crypto::keyed(m_secret, QStringLiteral("node-key-source"), source);
    // Checked before the key is looked at, so even a right key has to wait while one of its
    // sources is locked.
    for (const QString &key : std::as_const(keys)) {
        const Result<FailureRecord> record = m_throttles.failures(key, now());
        if (!record)
            return Refusal{busy()};
        if (record->lockedUntil > now())
            return Refusal{tooOften()};
    }

    const QByteArray header = request.header("authorization");
    // A missing header or another scheme leaves the key empty. The id is then empty as well and
    // fails the shape test, so the request counts as a wrong key.
    const QString key = header.startsWith("Bearer ") ? QString::fromLatin1(header.mid(7).trimmed()) : QString();
    const QString nodeId = key.section(QLatin1Char('.'), 0, 0);
    std::optional<QString> stored;
    // Keys from newKey have at most 64 + 1 + 64 = 129 characters; longer input than 256 never
    // reaches the node lookup.
    if (isValidNodeId(nodeId) && key.size() <= 256) {
        const Result<std::optional<QString>> found = m_nodes.keyHash(nodeId);
        if (!found)
            return Refusal{busy()};
        stored = *found;
    }
    // An unknown node costs the same comparison as a known one.
    const QByteArray expected = stored ? stored->toLatin1() : QByteArray(64, '0');
    // The test of stored comes last so that the comparison also runs for an unknown node, which is
    // refused whatever the comparison says. A right key leaves the failure counts as they are.
    if (Crypto::constantTimeEquals(keyHash(key).toLatin1(), expected) && stored)
        return nodeId;

    for (const QString &throttleKey : std::as_const(keys)) {
        const Result<FailureRecord> record = m_throttles.failures(throttleKey, now());
        if (!record)
            return Refusal{busy()};
        FailureRecord counted = *record;
        ++counted.failures;
        counted.lockedUntil = 0;
        if (counted.failures >= kFreeKeyFailures) {
            // The fifth failure gives 30 << 0 = 30 s, the sixth 60 s, the eleventh 1920 s; the
            // twelfth would give 3840 s and is held to 3600. Capping the steps at 10 keeps the
            // shift small however many failures pile up.
            const int steps = std::min(counted.failures - kFreeKeyFailures, 10);
            counted.lockedUntil = now() + std::min(kFirstKeyDelay << steps, kMaxKeyDelay);
        }
        if (!m_throttles.storeFailures(throttleKey, counted, now() + kForgetKeyFailuresAfter))
            return Refusal{busy()};
    }
    return Refusal{fail(Status::Unauthorized, QStringLiteral("节点密钥无效"))};
}

HttpResponse NodeController::users(const HttpRequest &request, const QStringList &sources)
{
    const Refusable<QString> node = authenticate(request, sources);
    if (!node)
        return nodeResponse(node.error());
    const qsizetype query = request.target.indexOf('?');
    const QString since = query < 0 ? QString()
                                    : QUrlQuery(QString::fromLatin1(request.target.mid(query + 1)))
                                          .queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
    // A missing or empty since means version 0, a first fetch. Text such as "12x" fails the
    // conversion and is refused, as is a negative number.
    bool ok = since.isEmpty();
    const qint64 version = since.isEmpty() ? 0 : since.toLongLong(&ok);
    if (!ok || version < 0)
        return nodeResponse(fail(Status::BadRequest, QStringLiteral("since 须为非负整数")));

    const Result<std::optional<NodeRecord>> record = m_nodes.node(*node);
    const Result<UserChanges> changes = m_nodes.userChanges(version, now());
    // The node can vanish between authentication and this read; that also ends in the busy reply.
    if (!record || !*record || !changes)
        return nodeResponse(busy());
    // Each account's secret for the protocols of the node's lines only.
    QSet<QString> protocols;
    // A retired line is not found here, so it adds no protocol to the set.
    for (const qint64 lineId : (*record)->lineIds) {
        const Result<std::optional<LineRecord>> line = m_lines.line(lineId);
        if (!line)
            return nodeResponse(busy());
        if (*line)
            protocols.insert((*line)->protocol);
    }
    QJsonArray added;
    QJsonArray removed;
    for (const NodeUser &user : changes->users) {
        // Someone who leaves is sent by name only, without secrets.
        if (!user.allowed) {
            removed.append(lineUserName(user.accountId));
            continue;
        }
        QJsonObject entry{{QStringLiteral("id"), lineUserName(user.accountId)}};
        for (const QString &protocol : std::as_const(protocols)) {
            // Protocols with a shared secret are left out, so an entry may hold nothing but the
            // id.
            if (hasOwnCredentials(protocol))
                entry.insert(protocol, user.credentials.forProtocol(protocol));
        }
        added.append(entry);
    }
    // The agent passes this version as its next since. With full set, the added list is complete
    // and there are no removals, so the agent has to drop whoever is not in it.
    return nodeResponse(Reply{Status::Ok, QStringLiteral("成功"),
                              QJsonObject{{QStringLiteral("version"), changes->version},
                                          {QStringLiteral("full"), version == 0},
                                          {QStringLiteral("added"), added},
                                          {QStringLiteral("removed"), removed}}});
}

HttpResponse NodeController::report(const HttpRequest &request, const QStringList &sources)
{
    const Refusable<QString> node = authenticate(request, sources);
    if (!node)
        return nodeResponse(node.error());
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    // A body that is not JSON gives a null document, which is no object and so ends as a bad
    // request.
    const std::optional<NodeReport> report = doc.isObject() ? reportFrom(doc.object()) : std::nullopt;
    if (!report)
        return nodeResponse(fail(Status::BadRequest, QStringLiteral("报告格式错误")));
    // False means that this sequence was recorded before. The reply is still Ok, so an agent that
    // missed the first answer learns it need not send again.
    const Result<bool> applied = m_nodes.applyReport(*node, *report, now());
    if (!applied)
        return nodeResponse(busy());
    return nodeResponse(Reply{Status::Ok, *applied ? QStringLiteral("已记录") : QStringLiteral("已记录过"),
                              QJsonObject{{QStringLiteral("sequence"), report->sequence},
                                          {QStringLiteral("applied"), *applied}}});
}

qint64 NodeController::now() const
{
    return m_clock.secs();
}
