/*
 * Imports a JSON file of lines, packages, an app version and settings into the database, and
 * records in the "seeded" setting that it did. loadSeedIfNeeded decides whether there is work and
 * owns the transaction; importSeed walks the document and inserts the rows; lineFromSeed turns one
 * object into a checked LineRecord before it reaches SQL. An import error travels back up as a
 * Result, and the rollback then drops the rows written so far together with the marker.
 */
#include "SeedLoader.h"

#include "Database.h"
#include "LineStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QUuid>

namespace {

// Names are compared exactly, so "VMess" is refused. The first two carry a uuid as their secret
// and the others a password; a protocol added here needs that choice made in lineFromSeed as well.
const QStringList kProtocols = {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan"),
                                QStringLiteral("shadowsocks")};
// Both spellings of the ChaCha20 cipher are accepted and stored as written.
const QStringList kShadowsocksMethods = {QStringLiteral("aes-128-gcm"), QStringLiteral("aes-256-gcm"),
                                         QStringLiteral("chacha20-poly1305"),
                                         QStringLiteral("chacha20-ietf-poly1305")};

// Adds the "seed: " prefix once. importSeed forwards lineFromSeed's message through plain
// failure(), since passing it through here again would double the prefix.
Failure seedFailure(const QString &message)
{
    return failure(QStringLiteral("seed: ") + message);
}

// Copies the fields first and checks them afterwards. An absent or wrongly typed number reads as
// 0, so a missing port or an id written as "7" in quotes fails the range checks below and needs no
// test of its own.
Result<LineRecord> lineFromSeed(const QJsonObject &o)
{
    LineRecord line;
    line.id = o.value(QLatin1String("id")).toInteger();
    line.name = o.value(QLatin1String("lineName")).toString();
    line.region = o.value(QLatin1String("lineRegion")).toString();
    line.address = o.value(QLatin1String("address")).toString();
    line.port = o.value(QLatin1String("port")).toInt();
    line.protocol = o.value(QLatin1String("protocol")).toString();
    const bool usesUuid = line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless");
    line.secret = o.value(usesUuid ? QLatin1String("uuid") : QLatin1String("password")).toString();
    // The explicit empty default matters: a plain toString() gives a null string for an absent
    // field, which Qt's SQL drivers bind as NULL instead of ''.
    line.method = o.value(QLatin1String("method")).toString(QStringLiteral(""));
    line.security = o.value(QLatin1String("security")).toString(QStringLiteral("none"));
    line.serverName = o.value(QLatin1String("serverName")).toString(QStringLiteral(""));
    line.tags = o.value(QLatin1String("tags")).toString(QStringLiteral(""));
    line.status = o.value(QLatin1String("status")).toInt(0);

    const QString where = QStringLiteral("line %1: ").arg(line.id);
    if (line.id <= 0 || line.name.isEmpty() || line.address.isEmpty())
        return seedFailure(where + QStringLiteral("needs a positive id, lineName and address"));
    if (line.port < 1 || line.port > 65535)
        return seedFailure(where + QStringLiteral("port out of range"));
    if (!kProtocols.contains(line.protocol))
        return seedFailure(where + QStringLiteral("unknown protocol"));
    if (usesUuid && QUuid::fromString(line.secret).isNull())
        return seedFailure(where + QStringLiteral("needs a valid uuid"));
    if (!usesUuid && line.secret.isEmpty())
        return seedFailure(where + QStringLiteral("needs a password"));
    if (line.protocol == QLatin1String("shadowsocks") && !kShadowsocksMethods.contains(line.method))
        return seedFailure(where + QStringLiteral("needs an AEAD method"));
    if (line.security != QLatin1String("none") && line.security != QLatin1String("tls"))
        return seedFailure(where + QStringLiteral("security must be none or tls"));
    return line;
}

// Relies on the caller's transaction: it stops at the first failure and leaves earlier rows for
// the caller to roll back. Missing sections read as empty arrays or objects and add nothing.
Result<void> importSeed(Database &db, const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return seedFailure(parseError.errorString());
    const QJsonObject root = doc.object();

    int order = 0;
    for (const QJsonValue &value : root.value(QLatin1String("lines")).toArray()) {
        const Result<LineRecord> line = lineFromSeed(value.toObject());
        if (!line)
            return failure(line.error());
        const QSqlQuery q = db.run(QStringLiteral("INSERT INTO lines (id, name, region, address, port, protocol, secret,"
                                                  " method, security, server_name, tags, status, sort_order)"
                                                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                   {line->id, line->name, line->region, line->address, line->port, line->protocol,
                                    line->secret, line->method, line->security, line->serverName, line->tags,
                                    line->status, order++});
        if (!q.isActive())
            return seedFailure(QStringLiteral("line %1: ").arg(line->id) + storageFailure(q).text);
    }

    int position = 0;
    for (const QJsonValue &value : root.value(QLatin1String("packages")).toArray()) {
        const QJsonObject o = value.toObject();
        const QString name = o.value(QLatin1String("name")).toString();
        const int months = o.value(QLatin1String("months")).toInt();
        // months must be a whole number: 1.5 reads as 0 and is refused. The amounts only have to
        // be JSON numbers, so 0 passes while "9.90" in quotes does not. position counts the
        // packages stored so far, hence the + 1 to name the failing one.
        if (name.isEmpty() || months <= 0 || !o.value(QLatin1String("amount")).isDouble()
            || !o.value(QLatin1String("showAmount")).isDouble())
            return seedFailure(QStringLiteral("package %1 needs name, amount, showAmount and months").arg(position + 1));
        const QSqlQuery q = db.run(QStringLiteral("INSERT INTO packages (position, name, amount, show_amount, months)"
                                                  " VALUES (?, ?, ?, ?, ?)"),
                                   {++position, name, o.value(QLatin1String("amount")).toVariant(),
                                    o.value(QLatin1String("showAmount")).toVariant(), months});
        if (!q.isActive())
            return seedFailure(storageFailure(q).text);
    }

    const QJsonObject version = root.value(QLatin1String("version")).toObject();
    if (!version.isEmpty()) {
        // The fixed id keeps this to one row: a version already stored under it is overwritten,
        // not joined by a second.
        const QSqlQuery q = db.run(QStringLiteral("INSERT INTO app_version (id, version, file_path) VALUES (1, ?, ?)"
                                                  " ON CONFLICT(id) DO UPDATE SET version = excluded.version,"
                                                  " file_path = excluded.file_path"),
                                   {version.value(QLatin1String("version")).toString(),
                                    version.value(QLatin1String("filePath")).toString()});
        if (!q.isActive())
            return seedFailure(storageFailure(q).text);
    }

    const QJsonObject settings = root.value(QLatin1String("settings")).toObject();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const QString value = it.value().isDouble() ? QString::number(it.value().toDouble())
                                                    : it.value().toString();
        if (!db.setSetting(it.key(), value))
            return seedFailure(QStringLiteral("cannot store setting"));
    }
    return {};
}

} // namespace

Result<void> loadSeedIfNeeded(Database &db, const QString &seedFile)
{
    if (seedFile.isEmpty())
        return {};
    // Asked before the file is opened, so a database that was seeded once no longer needs the seed
    // file to exist.
    const Result<QString> seeded = db.setting(QStringLiteral("seeded"));
    if (!seeded)
        return failure(seeded.error());
    if (*seeded == QLatin1String("1"))
        return {};
    QFile file(seedFile);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read seed file %1: %2").arg(seedFile, file.errorString()));
    QSqlDatabase connection = db.connection();
    connection.transaction();
    // Writing the marker inside the transaction ties it to the rows: after a failed import it is
    // rolled back too, and the next call tries the file again. It is written last, so a "seeded"
    // entry among the file's own settings can't override it.
    Result<void> imported = importSeed(db, file.readAll());
    if (imported)
        imported = db.setSetting(QStringLiteral("seeded"), QStringLiteral("1"));
    if (!imported) {
        connection.rollback();
        return imported;
    }
    if (!connection.commit())
        return failure(connection.lastError().text());
    return {};
}
