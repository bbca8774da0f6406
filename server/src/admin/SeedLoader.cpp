/*
 * Turns a JSON seed file into lines, packages, app version and settings in the database, and
 * converts single lines between JSON and LineRecord. loadSeedIfNeeded guards the first load with
 * the "seeded" setting; importSeedUpdate does the work whether or not that is set. It wraps
 * importUpdate in a transaction, and importUpdate goes through lines, packages, version and
 * settings in turn, stopping at the first error. The marker is written last within the same
 * transaction, so a failed load leaves the database unmarked and the next call tries again.
 */
#include "admin/SeedLoader.h"

#include "db/Database.h"
#include "billing/BillingStore.h"
#include "lines/LineStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QUuid>

namespace {

const QStringList kProtocols = {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan"),
                                QStringLiteral("shadowsocks")};
const QStringList kShadowsocksMethods = {QStringLiteral("aes-128-gcm"), QStringLiteral("aes-256-gcm"),
                                         QStringLiteral("chacha20-poly1305"),
                                         QStringLiteral("chacha20-ietf-poly1305")};

// Puts the "seed: " prefix on a message. Errors from lineFromJson and packageFromJson already
// carry it, so importUpdate passes those on through failure() to keep it from appearing twice.
Failure seedFailure(const QString &message)
{
    return failure(QStringLiteral("seed: ") + message);
}

} // namespace

// Reads the fields first and judges them afterwards. A missing or wrongly typed number becomes 0,
// which the id and port checks then refuse: a port written as the string "443" reads as 0 and is
// out of range. A missing region or tag is accepted.
Result<LineRecord> lineFromJson(const QJsonObject &o)
{
    LineRecord line;
    line.id = o.value(QLatin1String("id")).toInteger();
    line.name = o.value(QLatin1String("lineName")).toString();
    line.region = o.value(QLatin1String("lineRegion")).toString();
    line.address = o.value(QLatin1String("address")).toString();
    line.port = o.value(QLatin1String("port")).toInt();
    line.protocol = o.value(QLatin1String("protocol")).toString();
    const bool usesUuid = line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless");
    // The secret's JSON name depends on the protocol: "uuid" for vmess and vless, "password" for
    // the rest. lineToJson makes the same choice, and both must change together for a line to
    // survive the round trip.
    line.secret = o.value(usesUuid ? QLatin1String("uuid") : QLatin1String("password")).toString();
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
    // Comes before the secret checks because an unknown protocol also has usesUuid false, and
    // would otherwise be reported as lacking a password.
    if (!kProtocols.contains(line.protocol))
        return seedFailure(where + QStringLiteral("unknown protocol"));
    if (usesUuid && QUuid::fromString(line.secret).isNull())
        return seedFailure(where + QStringLiteral("needs a valid uuid"));
    if (!usesUuid && line.secret.isEmpty())
        return seedFailure(where + QStringLiteral("needs a password"));
    // The method matters for shadowsocks alone; for other protocols it is kept as given, without a
    // check.
    if (line.protocol == QLatin1String("shadowsocks") && !kShadowsocksMethods.contains(line.method))
        return seedFailure(where + QStringLiteral("needs an AEAD method"));
    if (line.security != QLatin1String("none") && line.security != QLatin1String("tls"))
        return seedFailure(where + QStringLiteral("security must be none or tls"));
    return line;
}

// Writes the field names that lineFromJson reads, so a valid line can be exported, edited and read
// back.
QJsonObject lineToJson(const LineRecord &line)
{
    const bool usesUuid = line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless");
    return QJsonObject{{QStringLiteral("id"), line.id},
                       {QStringLiteral("lineName"), line.name},
                       {QStringLiteral("lineRegion"), line.region},
                       {QStringLiteral("tags"), line.tags},
                       {QStringLiteral("status"), line.status},
                       {QStringLiteral("address"), line.address},
                       {QStringLiteral("port"), line.port},
                       {QStringLiteral("protocol"), line.protocol},
                       {usesUuid ? QStringLiteral("uuid") : QStringLiteral("password"), line.secret},
                       {QStringLiteral("method"), line.method},
                       {QStringLiteral("security"), line.security},
                       {QStringLiteral("serverName"), line.serverName}};
}

namespace {

// Adds or overwrites what the file names and removes nothing: without a "version" object the
// stored version stays, and settings the file leaves out keep their values.
Result<void> importVersionAndSettings(Database &db, const QJsonObject &root)
{
    const QJsonObject version = root.value(QLatin1String("version")).toObject();
    if (!version.isEmpty()) {
        // The version lives in a single row with id 1, the row BillingStore::appVersion reads, so
        // a second import replaces it instead of adding another.
        const QSqlQuery q = db.run(QStringLiteral("INSERT INTO app_version (id, version, file_path) VALUES (1, ?, ?)"
                                                  " ON CONFLICT(id) DO UPDATE SET version = excluded.version,"
                                                  " file_path = excluded.file_path"),
                                   {version.value(QLatin1String("version")).toString(),
                                    version.value(QLatin1String("filePath")).toString()});
        if (!q.isActive())
            return seedFailure(storageFailure(q).error);
    }

    const QJsonObject settings = root.value(QLatin1String("settings")).toObject();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        // Settings are stored as text, so a JSON number is formatted first: 200 becomes "200",
        // which BillingStore::trafficTotalGb later parses back.
        const QString value = it.value().isDouble() ? QString::number(it.value().toDouble())
                                                    : it.value().toString();
        if (!db.setSetting(it.key(), value))
            return seedFailure(QStringLiteral("cannot store setting"));
    }
    return {};
}

// The index counts from 0 and is used for messages alone, where it is shown from 1. The id is left
// unset; importUpdate fills it in when a package of that name is on sale.
Result<BillingStore::PackageEntry> packageFromJson(const QJsonObject &o, int index)
{
    BillingStore::PackageEntry package;
    package.name = o.value(QLatin1String("name")).toString();
    package.months = o.value(QLatin1String("months")).toInt();
    package.amount = o.value(QLatin1String("amount")).toVariant();
    package.showAmount = o.value(QLatin1String("showAmount")).toVariant();
    // The amounts must be JSON numbers, so "12" in quotes is refused. The amount must also be
    // above 0, while showAmount may be any number. Months that are missing or not whole read as 0
    // and fail.
    if (package.name.isEmpty() || package.months <= 0 || !o.value(QLatin1String("amount")).isDouble()
        || !o.value(QLatin1String("showAmount")).isDouble() || o.value(QLatin1String("amount")).toDouble() <= 0)
        return seedFailure(QStringLiteral("package %1 needs name, amount, showAmount and months").arg(index + 1));
    return package;
}


} // namespace


namespace {

// Must run inside a transaction, as importSeedUpdate does: it returns at the first error and
// leaves undoing the earlier writes to the caller.
Result<void> importUpdate(Database &db, const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return seedFailure(parseError.errorString());
    const QJsonObject root = doc.object();

    LineStore lines(db);
    QList<qint64> fileOrder;
    for (const QJsonValue &value : root.value(QLatin1String("lines")).toArray()) {
        const Result<LineRecord> line = lineFromJson(value.toObject());
        if (!line)
            return failure(line.error());
        // Checked before putLine, or the second entry would silently replace the first, as lines
        // are stored by id.
        if (fileOrder.contains(line->id))
            return seedFailure(QStringLiteral("line %1 appears twice").arg(line->id));
        if (Result<void> put = lines.putLine(*line); !put)
            return seedFailure(QStringLiteral("line %1: ").arg(line->id) + put.error());
        fileOrder.append(line->id);
    }
    // The file's lines first, in its order, then the others as they were.
    if (Result<void> ordered = lines.orderLines(fileOrder); !ordered)
        return ordered;

    // A missing "packages" key and an empty list differ: without the key the packages stay as they
    // are, while an empty list retires those on sale.
    if (root.contains(QLatin1String("packages"))) {
        BillingStore billing(db);
        // Read once, before any change, so the matching and retiring below work on the packages as
        // they stood, not on those this import adds.
        const Result<QList<BillingStore::PackageEntry>> current = billing.allPackages();
        if (!current)
            return failure(current.error());
        QList<qint64> onSale;
        int index = 0;
        for (const QJsonValue &value : root.value(QLatin1String("packages")).toArray()) {
            const Result<BillingStore::PackageEntry> parsed = packageFromJson(value.toObject(), index++);
            if (!parsed)
                return failure(parsed.error());
            BillingStore::PackageEntry package = *parsed;
            // With A (id 1) and B (id 2) on sale and a file listing B and C, B takes id 2 and C
            // gets a new row, say 3. onSale is then 2, 3, so A is retired. Leaving out ids already
            // in onSale stops two entries of one name from claiming the same row. A retired
            // package is not matched, so its name coming back makes a new row.
            for (const BillingStore::PackageEntry &existing : *current) {
                if (!existing.retired && existing.name == package.name && !onSale.contains(existing.id))
                    package.id = existing.id;
            }
            const Result<qint64> id = billing.putPackage(package);
            if (!id)
                return failure(id.error());
            onSale.append(*id);
        }
        for (const BillingStore::PackageEntry &existing : *current) {
            if (!onSale.contains(existing.id) && !billing.retirePackage(existing.id))
                return seedFailure(QStringLiteral("cannot retire package %1").arg(existing.id));
        }
        if (Result<void> ordered = billing.orderPackages(onSale); !ordered)
            return ordered;
    }
    if (Result<void> rest = importVersionAndSettings(db, root); !rest)
        return rest;
    // Written after the file's settings, so the marker ends up as "1" even if the file has a
    // setting of that name.
    return db.setSetting(QStringLiteral("seeded"), QStringLiteral("1"));
}

} // namespace

// The file is opened before the transaction begins, so an unreadable path touches nothing in the
// database.
Result<void> importSeedUpdate(Database &db, const QString &seedFile)
{
    QFile file(seedFile);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read seed file %1: %2").arg(seedFile, file.errorString()));
    QSqlDatabase connection = db.connection();
    connection.transaction();
    const Result<void> imported = importUpdate(db, file.readAll());
    // Undoes the lines and packages already written, so an error in a late entry does not leave
    // half a catalog in use.
    if (!imported) {
        connection.rollback();
        return imported;
    }
    if (!connection.commit())
        return failure(connection.lastError().text());
    return {};
}

// No path counts as success, so a server can run without a seed file. A failure to read the marker
// is an error, not a reason to import: importing again could undo changes the operator has made
// since.
Result<void> loadSeedIfNeeded(Database &db, const QString &seedFile)
{
    if (seedFile.isEmpty())
        return {};
    const Result<QString> seeded = db.setting(QStringLiteral("seeded"));
    if (!seeded)
        return failure(seeded.error());
    if (*seeded == QLatin1String("1"))
        return {};
    return importSeedUpdate(db, seedFile);
}
