/*
 * Keeps the server's data in one SQLite file through Qt's SQL module. Opening registers a
 * connection under a name of the object's own, switches foreign keys on and creates the tables;
 * the other methods fetch that connection by name, so opening must come first. Seeding then fills
 * the tables from JSON inside one transaction, and a flag in the meta table keeps it from running
 * again. Methods that read fall back to a default or an empty result when a query fails, while
 * those that write report failure in their return value.
 */
#include "Database.h"

#include "Crypto.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// Qt keeps connections in a process-wide registry, and adding one under a name in use replaces the
// older one, so each Database needs its own number. The counter is a plain int: construct Database
// objects from one thread at a time.
int connectionCounter = 0;

// Runs in full at each open. IF NOT EXISTS leaves a present table as it is, so a column added here
// reaches newly created tables only. Deleting a user also deletes its tokens and orders through ON
// DELETE CASCADE, and the CHECK on app_version limits that table to a single row.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " email TEXT NOT NULL,"
    " email_key TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " device_id TEXT,"
    " is_admin INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL,"
    " due_at INTEGER NOT NULL,"
    " traffic_used NUMERIC NOT NULL DEFAULT 0,"
    " line_id INTEGER,"
    " line_seen_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS tokens ("
    " token_hash TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id)",
    "CREATE TABLE IF NOT EXISTS email_codes ("
    " email_key TEXT PRIMARY KEY,"
    " code_hash TEXT NOT NULL,"
    " sent_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS login_failures ("
    " key_hash TEXT PRIMARY KEY,"
    " failures INTEGER NOT NULL,"
    " locked_until INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS lines ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " region TEXT NOT NULL,"
    " address TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " protocol TEXT NOT NULL,"
    " secret TEXT NOT NULL,"
    " method TEXT NOT NULL DEFAULT '',"
    " security TEXT NOT NULL DEFAULT 'none',"
    " server_name TEXT NOT NULL DEFAULT '',"
    " tags TEXT NOT NULL DEFAULT '',"
    " status INTEGER NOT NULL DEFAULT 0,"
    " sort_order INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS packages ("
    " id INTEGER PRIMARY KEY,"
    " position INTEGER NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " amount NUMERIC NOT NULL,"
    " show_amount NUMERIC NOT NULL,"
    " months INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS orders ("
    " id INTEGER PRIMARY KEY,"
    " order_no TEXT NOT NULL UNIQUE,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " package_id INTEGER NOT NULL REFERENCES packages(id),"
    " amount NUMERIC NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " paid_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS app_version ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " version TEXT NOT NULL,"
    " file_path TEXT NOT NULL)",
};

// Compared exactly, so a seed file must spell these in lower case.
const QStringList kProtocols = {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan"),
                                QStringLiteral("shadowsocks")};
const QStringList kShadowsocksMethods = {QStringLiteral("aes-128-gcm"), QStringLiteral("aes-256-gcm"),
                                         QStringLiteral("chacha20-poly1305"),
                                         QStringLiteral("chacha20-ietf-poly1305")};

// Reads columns by position, so the query must select kLineColumns in that order and already stand
// on a row.
LineRecord lineFrom(const QSqlQuery &q)
{
    LineRecord line;
    line.id = q.value(0).toLongLong();
    line.name = q.value(1).toString();
    line.region = q.value(2).toString();
    line.address = q.value(3).toString();
    line.port = q.value(4).toInt();
    line.protocol = q.value(5).toString();
    line.secret = q.value(6).toString();
    line.method = q.value(7).toString();
    line.security = q.value(8).toString();
    line.serverName = q.value(9).toString();
    line.tags = q.value(10).toString();
    line.status = q.value(11).toInt();
    return line;
}

// The order here is the index order in lineFrom: id is 0, status is 11. A new column goes at the
// end and needs a matching read there. sort_order is left out because it serves only for ORDER BY.
const QString kLineColumns = QStringLiteral(
    "id, name, region, address, port, protocol, secret, method, security, server_name, tags, status");

} // namespace

// Only picks the name, "yundo-db-1" for the first object; nothing is registered with Qt until
// open().
Database::Database() : m_name(QStringLiteral("yundo-db-%1").arg(++connectionCounter)) {}

// The inner block destroys the local handle before removeDatabase runs; Qt warns that a connection
// is still in use if a handle to it remains. If open() was never called, the lookup gives an
// invalid handle, which is not open, and the close is skipped.
Database::~Database()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

// The false argument makes this a plain lookup: it hands back the connection as it stands and does
// not try to open a closed one.
QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_name, false);
}

// For fixed statements without bound values. The error pointer may be null and is written only on
// failure.
bool Database::exec(const QString &sql, QString *error)
{
    QSqlQuery q(connection());
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool Database::open(const QString &file, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(file);
    // Lets a statement wait up to 5 seconds for another connection's lock before failing.
    // Connection options take effect on opening, so this must precede db.open().
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    // SQLite holds this switch per connection, not in the file, so it is set at each open. Without
    // it the REFERENCES clauses and their cascades would have no effect.
    if (!exec(QStringLiteral("PRAGMA foreign_keys = ON"), error))
        return false;
    for (const char *statement : kSchema) {
        if (!exec(QString::fromLatin1(statement), error))
            return false;
    }
    return true;
}

// A missing key and a failed query both give the fallback; the caller cannot tell them apart.
QString Database::setting(const QString &key, const QString &fallback) const
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(key);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return fallback;
}

bool Database::setSetting(const QString &key, const QString &value)
{
    QSqlQuery q(connection());
    // "excluded" is the row the INSERT proposed, so a present key takes the new value in a single
    // statement.
    q.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(value);
    return q.exec();
}

// The "seeded" flag is written in the same transaction as the data. A failed import therefore
// rolls back to neither rows nor flag, and the next call tries the whole file again.
bool Database::loadSeedIfNeeded(const QString &seedFile, QString *error)
{
    if (seedFile.isEmpty() || setting(QStringLiteral("seeded")) == QLatin1String("1"))
        return true;
    QFile file(seedFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read seed file %1: %2").arg(seedFile, file.errorString());
        return false;
    }
    QSqlDatabase db = connection();
    db.transaction();
    if (!importSeed(file.readAll(), error) || !setSetting(QStringLiteral("seeded"), QStringLiteral("1"))) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}

// Checks and inserts entry by entry, stopping at the first problem, so earlier rows are already
// written by then; the caller's transaction is what undoes them. A missing section reads as empty
// and is skipped.
bool Database::importSeed(const QByteArray &json, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = QStringLiteral("seed: ") + message;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return fail(parseError.errorString());
    const QJsonObject root = doc.object();

    // Becomes sort_order: the first line in the file gets 0, the next 1, and lines() returns them
    // in that order.
    int order = 0;
    for (const QJsonValue &value : root.value(QLatin1String("lines")).toArray()) {
        const QJsonObject o = value.toObject();
        LineRecord line;
        line.id = o.value(QLatin1String("id")).toInteger();
        line.name = o.value(QLatin1String("lineName")).toString();
        line.region = o.value(QLatin1String("lineRegion")).toString();
        line.address = o.value(QLatin1String("address")).toString();
        // A port that is missing, quoted or fractional reads as 0, which the range check below
        // refuses.
        line.port = o.value(QLatin1String("port")).toInt();
        line.protocol = o.value(QLatin1String("protocol")).toString();
        line.secret = o.value(line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless")
                                  ? QLatin1String("uuid")
                                  : QLatin1String("password"))
                          .toString();
        // The explicit defaults keep these strings non-null when a key is missing. A null QString
        // binds as SQL NULL, which the NOT NULL columns refuse, and a column's own DEFAULT does
        // not apply when a value is bound.
        line.method = o.value(QLatin1String("method")).toString(QStringLiteral(""));
        line.security = o.value(QLatin1String("security")).toString(QStringLiteral("none"));
        line.serverName = o.value(QLatin1String("serverName")).toString(QStringLiteral(""));
        line.tags = o.value(QLatin1String("tags")).toString(QStringLiteral(""));
        line.status = o.value(QLatin1String("status")).toInt(0);

        const QString where = QStringLiteral("line %1: ").arg(line.id);
        if (line.id <= 0 || line.name.isEmpty() || line.address.isEmpty())
            return fail(where + QStringLiteral("needs a positive id, lineName and address"));
        if (line.port < 1 || line.port > 65535)
            return fail(where + QStringLiteral("port out of range"));
        if (!kProtocols.contains(line.protocol))
            return fail(where + QStringLiteral("unknown protocol"));
        // QUuid::fromString gives a null UUID for malformed text. The secret itself is stored as
        // written in the file.
        if ((line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless"))
            && QUuid::fromString(line.secret).isNull())
            return fail(where + QStringLiteral("needs a valid uuid"));
        if ((line.protocol == QLatin1String("trojan") || line.protocol == QLatin1String("shadowsocks"))
            && line.secret.isEmpty())
            return fail(where + QStringLiteral("needs a password"));
        if (line.protocol == QLatin1String("shadowsocks") && !kShadowsocksMethods.contains(line.method))
            return fail(where + QStringLiteral("needs an AEAD method"));
        if (line.security != QLatin1String("none") && line.security != QLatin1String("tls"))
            return fail(where + QStringLiteral("security must be none or tls"));

        QSqlQuery q(connection());
        q.prepare(QStringLiteral("INSERT INTO lines (id, name, region, address, port, protocol, secret, method,"
                                 " security, server_name, tags, status, sort_order)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The values must follow the column list above, one for each of the 13 placeholders. A
        // repeated line id passes the checks but fails the insert on the primary key.
        for (const QVariant &v : {QVariant(line.id), QVariant(line.name), QVariant(line.region),
                                  QVariant(line.address), QVariant(line.port), QVariant(line.protocol),
                                  QVariant(line.secret), QVariant(line.method), QVariant(line.security),
                                  QVariant(line.serverName), QVariant(line.tags), QVariant(line.status),
                                  QVariant(order++)})
            q.addBindValue(v);
        if (!q.exec())
            return fail(where + q.lastError().text());
    }

    int position = 0;
    for (const QJsonValue &value : root.value(QLatin1String("packages")).toArray()) {
        const QJsonObject o = value.toObject();
        const QString name = o.value(QLatin1String("name")).toString();
        const int months = o.value(QLatin1String("months")).toInt();
        // Both amounts must be JSON numbers; a quoted "9.90" is refused. Positions count from 1,
        // so the message adds 1 to a counter that is raised only at the insert below.
        if (name.isEmpty() || months <= 0 || !o.value(QLatin1String("amount")).isDouble()
            || !o.value(QLatin1String("showAmount")).isDouble())
            return fail(QStringLiteral("package %1 needs name, amount, showAmount and months").arg(position + 1));
        QSqlQuery q(connection());
        q.prepare(QStringLiteral("INSERT INTO packages (position, name, amount, show_amount, months)"
                                 " VALUES (?, ?, ?, ?, ?)"));
        q.addBindValue(++position);
        q.addBindValue(name);
        q.addBindValue(o.value(QLatin1String("amount")).toVariant());
        q.addBindValue(o.value(QLatin1String("showAmount")).toVariant());
        q.addBindValue(months);
        if (!q.exec())
            return fail(q.lastError().text());
    }

    const QJsonObject version = root.value(QLatin1String("version")).toObject();
    if (!version.isEmpty()) {
        QSqlQuery q(connection());
        // The fixed id 1 makes a second import of a version replace the row instead of adding one.
        q.prepare(QStringLiteral("INSERT INTO app_version (id, version, file_path) VALUES (1, ?, ?)"
                                 " ON CONFLICT(id) DO UPDATE SET version = excluded.version,"
                                 " file_path = excluded.file_path"));
        q.addBindValue(version.value(QLatin1String("version")).toString());
        q.addBindValue(version.value(QLatin1String("filePath")).toString());
        if (!q.exec())
            return fail(q.lastError().text());
    }

    const QJsonObject settings = root.value(QLatin1String("settings")).toObject();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        // Settings are stored as text, so a number such as 30 becomes "30". A boolean, array or
        // object yields a null string, which the NOT NULL value column refuses, and the import
        // fails.
        const QString value = it.value().isDouble() ? QString::number(it.value().toDouble())
                                                    : it.value().toString();
        if (!setSetting(it.key(), value))
            return fail(QStringLiteral("cannot store setting"));
    }
    return true;
}

// An existing account, matched by its e-mail key, keeps its stored address, creation time and due
// date; trialDays counts only for a new one.
qint64 Database::upsertAccount(const QString &email, const QString &password, bool admin, int trialDays,
                               QString *error)
{
    const QString hash = Crypto::hashPassword(password);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QSqlQuery q(connection());
    // With flags of 0 and 1, MAX can raise the administrator flag but not lower it: a stored 1 and
    // a new 0 stay 1.
    q.prepare(QStringLiteral(
        "INSERT INTO users (email, email_key, password_hash, is_admin, created_at, due_at)"
        " VALUES (?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(email_key) DO UPDATE SET password_hash = excluded.password_hash,"
        " is_admin = MAX(is_admin, excluded.is_admin)"));
    q.addBindValue(email.trimmed());
    q.addBindValue(emailKey(email));
    q.addBindValue(hash);
    q.addBindValue(admin ? 1 : 0);
    q.addBindValue(now);
    // Seconds since the epoch; 7 trial days add 604800. The cast comes before the multiplication
    // because a 32-bit int would overflow from 24856 days on.
    q.addBindValue(now + qint64(trialDays) * 86400);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return -1;
    }
    // The id is looked up again because SQLite's last insert id is not set when the conflict turns
    // the insert into an update.
    QSqlQuery id(connection());
    id.prepare(QStringLiteral("SELECT id FROM users WHERE email_key = ?"));
    id.addBindValue(emailKey(email));
    if (!id.exec() || !id.next())
        return -1;
    return id.value(0).toLongLong();
}

// An unknown id and a failed query both give nullopt.
std::optional<LineRecord> Database::line(qint64 id) const
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT ") + kLineColumns + QStringLiteral(" FROM lines WHERE id = ?"));
    q.addBindValue(id);
    if (q.exec() && q.next())
        return lineFrom(q);
    return std::nullopt;
}

// The id settles ties between lines of equal sort_order. A failed query gives an empty list.
QList<LineRecord> Database::lines() const
{
    QList<LineRecord> result;
    QSqlQuery q(connection());
    if (q.exec(QStringLiteral("SELECT ") + kLineColumns + QStringLiteral(" FROM lines ORDER BY sort_order, id"))) {
        while (q.next())
            result.append(lineFrom(q));
    }
    return result;
}

QString Database::emailKey(const QString &email)
{
    return email.trimmed().toCaseFolded();
}

// Tests the text as given, without trimming, so an address with blanks around it is refused. It is
// a rough filter: "a@b" passes.
bool Database::isPlausibleEmail(const QString &email)
{
    if (email.isEmpty() || email.size() > 254 || email.count(QLatin1Char('@')) != 1)
        return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Something must stand on both sides of the "@": "@b" and "a@" are refused.
    if (at == 0 || at == email.size() - 1)
        return false;
    for (const QChar c : email) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
