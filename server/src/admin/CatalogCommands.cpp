/*
 * Runs the command-line tasks that list, edit, retire, reorder and import lines and packages.
 * runCatalogCommand() picks the task, parses ids where the argument holds them, and passes a file
 * path on otherwise. Edits read a JSON object, lay it over the stored entry with the same id,
 * check the merged result and save it, so a file need hold only what changes. Results go to the
 * command output; the return value is 0 on success and whatever fail() gives otherwise.
 */
#include "admin/CatalogCommands.h"

#include "billing/BillingStore.h"
#include "foundation/CommandOutput.h"
#include "db/Database.h"
#include "lines/LineStore.h"
#include "admin/SeedLoader.h"
#include "foundation/UserCredentials.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using CommandOutput::fail;
using CommandOutput::out;

namespace {

constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

// A JSON object from the file, or from standard input for "-". Lines carry
// secrets, which do not belong on a command line.
Result<QJsonObject> readObject(const QString &path)
{
    QFile file;
    // The comma expression names the file first and yields the result of open().
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON that is not an object, such as an array, is refused here too.
    if (!doc.isObject())
        return failure(QStringLiteral("%1 holds no JSON object: %2").arg(path, error.errorString()));
    return doc.object();
}

// "3,1,2" as ids; none when any is not a positive number.
std::optional<QList<qint64>> idList(const QString &text)
{
    QList<qint64> ids;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        // An empty part does not parse, so "3,,1" and an empty argument give none. A repeated id
        // is refused as well, since an order cannot place one entry twice: "3, 1,2" is accepted,
        // "3,1,3" is not.
        if (!ok || id <= 0 || ids.contains(id))
            return std::nullopt;
        ids.append(id);
    }
    return ids;
}

std::optional<qint64> oneId(const QString &text)
{
    // "7" gives 7, while "7,8" gives none rather than the first id.
    const std::optional<QList<qint64>> ids = idList(text);
    return ids && ids->size() == 1 ? std::optional<qint64>(ids->first()) : std::nullopt;
}

// Replaces whole values by top-level key: a nested object in changes takes the place of the old
// one and is not merged with it, and a null overwrites too.
QJsonObject overlay(QJsonObject base, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Lines without their secrets: id, state, name, region, address, protocol.
int listLines(Database &db)
{
    const Result<QList<LineRecord>> lines = LineStore(db).allLines();
    if (!lines)
        return fail(lines.error());
    for (const LineRecord &line : *lines) {
        // Retirement is tested first, so a retired line with status -1 shows as retired; a status
        // other than -1 shows as active.
        out() << line.id << '\t' << (line.retired ? "retired" : line.status == -1 ? "faulty" : "active") << '\t'
              << line.name << '\t' << line.region << '\t' << line.address << ':' << line.port << '\t' << line.protocol
              << '/' << line.security
              // Everyone reaches such a line with its one password: no account can be shut out of it.
              << (hasOwnCredentials(line.protocol) ? "" : "\tshared secret, not revocable") << Qt::endl;
    }
    return 0;
}

int putLine(Database &db, const QString &path)
{
    const Result<QJsonObject> given = readObject(path);
    if (!given)
        return fail(given.error());
    // A missing id reads as 0.
    const qint64 id = given->value(QLatin1String("id")).toInteger();
    LineStore store(db);
    const Result<QList<LineRecord>> all = store.allLines();
    if (!all)
        return fail(all.error());
    QJsonObject object = *given;
    for (const LineRecord &existing : *all) {
        if (existing.id == id)
            object = overlay(lineToJson(existing), *given);
    }
    const Result<LineRecord> line = lineFromJson(object);
    if (!line)
        return fail(line.error());
    if (const Result<void> put = store.putLine(*line); !put)
        return fail(put.error());
    out() << "line " << line->id << " saved" << Qt::endl;
    return 0;
}

int listPackages(Database &db)
{
    const Result<QList<BillingStore::PackageEntry>> packages = BillingStore(db).allPackages();
    if (!packages)
        return fail(packages.error());
    for (const BillingStore::PackageEntry &package : *packages) {
        // The allowance is kept in bytes and shown in GB, the unit putPackage takes: 1610612736
        // bytes print as 1.5 GB. The number has six significant digits, so a long one is rounded.
        out() << package.id << '\t' << (package.retired ? "retired" : "on sale") << '\t' << package.name << '\t'
              << package.amount.toString() << '\t' << package.showAmount.toString() << '\t' << package.months
              << " months\t"
              << (package.trafficAllowance ? QString::number(double(*package.trafficAllowance) / kBytesPerGb) + " GB"
                                           : QStringLiteral("no traffic limit"))
              << Qt::endl;
    }
    return 0;
}

// Takes the same kind of file as putLine, but merges field by field, because prices and the
// traffic limit have rules of their own.
int putPackage(Database &db, const QString &path)
{
    const Result<QJsonObject> given = readObject(path);
    if (!given)
        return fail(given.error());
    BillingStore store(db);
    BillingStore::PackageEntry package;
    package.id = given->value(QLatin1String("id")).toInteger();
    // An id of 0, or none given, means a new package. Another id must name a stored one, whose
    // copy then supplies the defaults: a name or months that is absent or of the wrong JSON type
    // keeps its stored value.
    if (package.id != 0) {
        const Result<QList<BillingStore::PackageEntry>> all = store.allPackages();
        if (!all)
            return fail(all.error());
        const auto found = std::find_if(all->begin(), all->end(),
                                        [&](const BillingStore::PackageEntry &p) { return p.id == package.id; });
        if (found == all->end())
            return fail(QStringLiteral("no package %1").arg(package.id));
        package = *found;
    }
    package.name = given->value(QLatin1String("name")).toString(package.name);
    package.months = given->value(QLatin1String("months")).toInt(package.months);
    // Both prices share one loop; value points at the package field to fill, and comparing it with
    // &package.amount tells which price is being checked.
    for (const auto &[key, value] : {std::pair{QLatin1String("amount"), &package.amount},
                                     std::pair{QLatin1String("showAmount"), &package.showAmount}}) {
        if (given->contains(key)) {
            // A price above nothing; the saving shown beside it may be nothing.
            const double number = given->value(key).toDouble(-1);
            // An amount of 0 is refused and a showAmount of 0 accepted. A string such as "30" is
            // refused, not converted.
            if (!given->value(key).isDouble() || number < 0 || (value == &package.amount && number == 0))
                return fail(QStringLiteral("%1 must be a positive number").arg(key));
            *value = given->value(key).toVariant();
        }
    }
    // GB (of 2^30 bytes) per traffic period; null or 0 lifts the limit.
    if (given->contains(QLatin1String("trafficGB"))) {
        // Leaving the key out keeps the stored limit, unlike null, which reads as 0 below and
        // removes it. For example, 1.5 becomes 1610612736 bytes. The ceiling of 1e9 GB is about
        // 1.07e18 bytes, which still fits a qint64.
        const QJsonValue gb = given->value(QLatin1String("trafficGB"));
        if (!gb.isNull() && (!gb.isDouble() || gb.toDouble() < 0 || gb.toDouble() > 1e9))
            return fail(QStringLiteral("trafficGB must be a number of GB, or null for no limit"));
        package.trafficAllowance = gb.toDouble() > 0 ? std::optional<qint64>(qint64(gb.toDouble() * kBytesPerGb))
                                                      : std::nullopt;
    }
    // Checked after the merge, so an update may give a single field, while a new package has no
    // stored values to fall back on.
    if (package.name.isEmpty() || package.months <= 0 || !package.amount.isValid() || !package.showAmount.isValid())
        return fail(QStringLiteral("a package needs name, amount, showAmount and months"));
    const Result<qint64> id = store.putPackage(package);
    if (!id)
        return fail(id.error());
    out() << "package " << *id << " saved" << Qt::endl;
    return 0;
}

} // namespace

int runCatalogCommand(Database &db, CommandLine::Task task, const QString &argument)
{
    using Task = CommandLine::Task;
    // Turns the store's three outcomes into an exit code: an error, false for an id that names
    // nothing, and true for an entry retired.
    const auto retired = [](const Result<bool> &done, const QString &what) {
        if (!done)
            return fail(done.error());
        if (!*done)
            return fail(QStringLiteral("no %1").arg(what));
        out() << what << " retired" << Qt::endl;
        return 0;
    };
    const auto ordered = [](const Result<void> &done) {
        if (!done)
            return fail(done.error());
        out() << "order saved" << Qt::endl;
        return 0;
    };
    switch (task) {
    case Task::ListLines:
        return listLines(db);
    case Task::PutLine:
        return putLine(db, argument);
    case Task::ListPackages:
        return listPackages(db);
    case Task::PutPackage:
        return putPackage(db, argument);
    case Task::RetireLine:
    case Task::RetirePackage: {
        // Retiring takes exactly one id, so a list retires nothing.
        const std::optional<qint64> id = oneId(argument);
        if (!id)
            return fail(QStringLiteral("an id is a positive number"));
        return task == Task::RetireLine ? retired(LineStore(db).retireLine(*id), QStringLiteral("line %1").arg(*id))
                                        : retired(BillingStore(db).retirePackage(*id),
                                                  QStringLiteral("package %1").arg(*id));
    }
    case Task::OrderLines:
    case Task::OrderPackages: {
        const std::optional<QList<qint64>> ids = idList(argument);
        if (!ids)
            return fail(QStringLiteral("the order is a list of distinct ids such as 3,1,2"));
        // The transaction keeps the reordering whole: a failure part way leaves the previous order
        // in place.
        QSqlDatabase connection = db.connection();
        connection.transaction();
        const Result<void> done =
            task == Task::OrderLines ? LineStore(db).orderLines(*ids) : BillingStore(db).orderPackages(*ids);
        // The commit is tried only when the store succeeded. If the commit itself fails, done
        // holds no error, so the message is supplied here.
        if (!done || !connection.commit()) {
            connection.rollback();
            return fail(done ? QStringLiteral("commit failed") : done.error());
        }
        return ordered(done);
    }
    case Task::ImportSeed:
        if (const Result<void> imported = importSeedUpdate(db, argument); !imported)
            return fail(imported.error());
        out() << "seed imported" << Qt::endl;
        return 0;
    // Tasks that belong to other commands end here as an error and touch nothing.
    default:
        return fail(QStringLiteral("not a catalog command"));
    }
}
