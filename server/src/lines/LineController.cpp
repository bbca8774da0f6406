/*
 * Answers two requests about lines: the list with its online counts, and the configuration text of
 * one line. The list joins counts taken from node reports with the stored lines by line id. The
 * configuration path checks the input, loads the line, checks the account's end date, notes the
 * use, and only then builds the document from a copy of the record.
 */
#include "lines/LineController.h"

#include "foundation/Clock.h"
#include "lines/CoreConfig.h"
#include "lines/LineStore.h"
#include "lines/NodeStore.h"
#include "http/RouteSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace RouteSupport;

Reply LineController::lines()
{
    const Result<QHash<qint64, qint64>> users = m_nodes.onlineByLine(now());
    const Result<QList<LineRecord>> lines = m_lines.lines();
    if (!users || !lines)
        return busy();
    QJsonArray list;
    for (const LineRecord &line : *lines) {
        // A line without a recent node report has no entry in the hash, so value() gives it a
        // count of 0.
        list.append(QJsonObject{{QStringLiteral("id"), line.id},
                                {QStringLiteral("lineName"), line.name},
                                {QStringLiteral("lineRegion"), line.region},
                                {QStringLiteral("ssrAddress"), line.address},
                                {QStringLiteral("userCount"), users->value(line.id)},
                                {QStringLiteral("tags"), line.tags},
                                {QStringLiteral("status"), line.status}});
    }
    return Reply{Status::Ok, QStringLiteral("成功"), list};
}

Reply LineController::v2rayConfig(const AccountRecord &account, const QString &lineId, const QString &mode)
{
    const std::optional<qint64> id = decimal(lineId);
    if (!id)
        return fail(Status::BadRequest, QStringLiteral("线路编号无效"));
    if (mode != QLatin1String("1") && mode != QLatin1String("2"))
        return fail(Status::BadRequest, QStringLiteral("代理模式无效"));
    const Result<std::optional<LineRecord>> line = m_lines.line(*id);
    if (!line)
        return busy();
    if (!*line)
        return fail(Status::NotFound, QStringLiteral("线路不存在"));
    // An account whose end equals the current second has already run out, the same boundary
    // NodeStore uses for access.
    if (account.dueAt <= now())
        return fail(Status::Info, QStringLiteral("您的套餐已到期，请充值后再使用"));

    (void)m_lines.markLineUse(account.id, (*line)->id, now());
    // The account's own secret; a Shadowsocks line has only its shared one.
    LineRecord own = **line;
    // Only the local copy takes the account's secret; the stored line keeps its own.
    if (hasOwnCredentials(own.protocol))
        own.secret = account.credentials.forProtocol(own.protocol);
    // The mode was checked above, so anything other than "1" here is "2".
    const QJsonObject config =
        CoreConfig::clientConfig(own, mode == QLatin1String("1") ? CoreConfig::Mode::Smart : CoreConfig::Mode::Global);
    return Reply{Status::Ok, QStringLiteral("成功"),
                 QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented))};
}

qint64 LineController::now() const
{
    return m_clock.secs();
}
