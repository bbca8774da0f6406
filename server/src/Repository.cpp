/*
 * Stores accounts, sessions, throttles, lines and orders in one SQL database, PostgreSQL or
 * SQLite, over one named Qt connection per object. open chooses the driver, connects and brings
 * the schema up to date, so it must succeed before the other methods are used; loadSeedIfNeeded
 * can then fill the tables once. Most methods hand one statement to run, which binds the values
 * and leaves the query inactive on failure, with the error text in m_lastError. Methods that
 * change several tables together open a transaction on that same connection, and whatever runs
 * before the commit belongs to it.
 */
#include "Repository.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Qt keeps connections in a global table by name, and adding a name twice replaces the earlier
// connection, so each object needs its own number. The counter has no lock; construct repositories
// one at a time.
int connectionCounter = 0;

// Numbered schema steps, run once each and in order, on either database.
// "{id}" is the dialect's auto-numbered key; times are seconds since the epoch.
struct Migration {
    // Written to schema_version once the step is applied. Databases that hold the number skip the
    // step, so an edit to an applied step never reaches them.
    int version;
    // Run one by one, read as Latin-1, after "{id}" has been replaced.
    QList<const char *> statements;
};

// Put schema changes in a new step at the end. The UNIQUE and PRIMARY KEY columns are also the
// conflict targets of the upserts below, so dropping one breaks the matching ON CONFLICT clause.
// The CHECK on app_version keeps that table to a single row.
const QList<Migration> kMigrations = {
    {1,
     {
         "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
         "CREATE TABLE IF NOT EXISTS users ("
         " id {id},"
         " email TEXT NOT NULL,"
         " email_key TEXT NOT NULL UNIQUE,"
         " password_hash TEXT NOT NULL,"
         " device_id TEXT,"
         " is_admin INTEGER NOT NULL DEFAULT 0,"
         " created_at BIGINT NOT NULL,"
         " due_at BIGINT NOT NULL,"
         " traffic_used NUMERIC NOT NULL DEFAULT 0,"
         " line_id BIGINT,"
         " line_seen_at BIGINT)",
         "CREATE TABLE IF NOT EXISTS tokens ("
         " token_hash TEXT PRIMARY KEY,"
         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " created_at BIGINT NOT NULL,"
         " expires_at BIGINT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id)",
         "CREATE TABLE IF NOT EXISTS email_codes ("
         " email_key TEXT PRIMARY KEY,"
         " code_hash TEXT NOT NULL,"
         " sent_at BIGINT NOT NULL,"
         " expires_at BIGINT NOT NULL,"
         " attempts INTEGER NOT NULL DEFAULT 0)",
         "CREATE TABLE IF NOT EXISTS login_failures ("
         " key_hash TEXT PRIMARY KEY,"
         " failures INTEGER NOT NULL,"
         " locked_until BIGINT NOT NULL)",
         "CREATE TABLE IF NOT EXISTS lines ("
         " id BIGINT PRIMARY KEY,"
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
         " id {id},"
         " position INTEGER NOT NULL UNIQUE,"
         " name TEXT NOT NULL,"
         " amount NUMERIC NOT NULL,"
         " show_amount NUMERIC NOT NULL,"
         " months INTEGER NOT NULL)",
         "CREATE TABLE IF NOT EXISTS orders ("
         " id {id},"
         " order_no TEXT NOT NULL UNIQUE,"
         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " package_id BIGINT NOT NULL REFERENCES packages(id),"
         " amount NUMERIC NOT NULL,"
         " created_at BIGINT NOT NULL,"
         " paid_at BIGINT)",
         "CREATE TABLE IF NOT EXISTS app_version ("
         " id INTEGER PRIMARY KEY CHECK (id = 1),"
         " version TEXT NOT NULL,"
         " file_path TEXT NOT NULL)",
     }},
    {2,
     {
         // Failure counters are forgotten an hour after the last failure.
         "ALTER TABLE login_failures ADD COLUMN forget_at BIGINT NOT NULL DEFAULT 0",
         "CREATE TABLE IF NOT EXISTS throttle_hits ("
         " key_hash TEXT PRIMARY KEY,"
         " window_start BIGINT NOT NULL,"
         " hits BIGINT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS email_codes_expiry ON email_codes(expires_at)",
         "CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens(expires_at)",
         // Codes are keyed with the server secret from now on; older ones cannot be checked.
         "DELETE FROM email_codes",
     }},
};

// Compared exactly as written, so a seed file must use these lower-case names.
const QStringList kProtocols = {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan"),
                                QStringLiteral("shadowsocks")};
const QStringList kShadowsocksMethods = {QStringLiteral("aes-128-gcm"), QStringLiteral("aes-256-gcm"),
                                         QStringLiteral("chacha20-poly1305"),
                                         QStringLiteral("chacha20-ietf-poly1305")};

// Columns are read by position: index 0 is id and index 11 is status, as kLineColumns lists them.
// A column added there in the middle shifts every index after it.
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

// Shared by line and lines so that both select what lineFrom expects. sort_order is used for
// sorting only and is not read.
const QString kLineColumns = QStringLiteral(
    "id, name, region, address, port, protocol, secret, method, security, server_name, tags, status");


// Follows the order of kAccountColumns. The admin flag is stored as an integer because the schema
// uses one column type for both databases, and trafficUsed stays a QVariant in whatever numeric
// form the driver delivers.
AccountRecord accountFrom(const QSqlQuery &q)
{
    AccountRecord a;
    a.id = q.value(0).toLongLong();
    a.email = q.value(1).toString();
    a.admin = q.value(2).toInt() != 0;
    a.createdAt = q.value(3).toLongLong();
    a.dueAt = q.value(4).toLongLong();
    a.deviceId = q.value(5).toString();
    a.trafficUsed = q.value(6);
    return a;
}

// The u. prefix means each query using this must name the users table u, which also keeps id and
// created_at unambiguous when tokens is joined.
const QString kAccountColumns =
    QStringLiteral("u.id, u.email, u.is_admin, u.created_at, u.due_at, u.device_id, u.traffic_used");

// The address without its password, for messages.
QString shownLocation(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

} // namespace

// Only reserves the name; the connection itself is added in open.
Repository::Repository() : m_name(QStringLiteral("yundo-db-%1").arg(++connectionCounter)) {}

Repository::~Repository()
{
    {
        // The handle lives in its own block because removeDatabase expects no QSqlDatabase copy to
        // be left, and Qt warns that the connection is still in use otherwise. Passing false keeps
        // the lookup from opening a closed connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase Repository::connection() const
{
    // With false the connection is returned as it is, so a lost or unopened one shows up as a
    // failed statement instead of being opened silently here.
    return QSqlDatabase::database(m_name, false);
}

namespace {

// Prepares, binds and runs one statement; the query is inactive when it failed.
QSqlQuery run(const QSqlDatabase &db, const QString &sql, const QVariantList &values, QString *lastError)
{
    // A success does not clear *lastError, so the text means something only right after a failure.
    QSqlQuery q(db);
    // A statement that cannot be prepared is returned without being executed. Callers need no
    // separate check, because the query is inactive just as after a failed exec.
    if (!q.prepare(sql)) {
        *lastError = q.lastError().text();
        qWarning().noquote() << "storage error:" << *lastError;
        return q;
    }
    // Values fill the question marks from left to right, so the list must have the same order and
    // length as the placeholders.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *lastError = q.lastError().text();
        qWarning().noquote() << "storage error:" << *lastError;
    }
    return q;
}

// The query's single row, mapped, or an empty *out when it found none; false when it failed.
template <typename T, typename Map>
bool fetchOptional(QSqlQuery &q, std::optional<T> *out, Map map)
{
    // Keeps a failed query apart from one without rows; callers that ignore the return value lose
    // that difference.
    if (!q.isActive())
        return false;
    // Clears a value left from an earlier call, which would otherwise look like a found row.
    out->reset();
    if (q.next())
        *out = map(q);
    return true;
}

// Expects id, name, amount and show_amount in that order, as packages and packageAt select them.
// Both amounts stay QVariant, so no conversion to a fixed number type happens here.
PackageRecord packageFrom(const QSqlQuery &q)
{
    return PackageRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2), q.value(3)};
}

} // namespace

// For statements without values, such as schema changes. The error text goes to the caller's
// string and not to m_lastError, and error may be null.
bool Repository::exec(const QString &sql, QString *error)
{
    QSqlQuery q(connection());
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool Repository::open(const QString &location, QString *error)
{
    // The location is either a PostgreSQL URL or, with any other scheme or none, the SQLite
    // database name, which is passed on unchanged.
    const QUrl url(location);
    m_postgres = url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres");
    QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                m_name);
    // The handle is invalid when the Qt driver plugin is not available, which is worth its own
    // message because no connection was tried yet.
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("no database driver for %1").arg(m_postgres ? "PostgreSQL" : "SQLite");
        return false;
    }
    if (m_postgres) {
        db.setHostName(url.host());
        // QUrl gives -1 when no port is written; the driver's default then stays in force.
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // Drops the leading slash: the path "/shop" names the database "shop".
        db.setDatabaseName(url.path().mid(1));
        QStringList options;
        // Query items of the URL become driver options: "sslmode=require&connect_timeout=5" turns
        // into "sslmode=require;connect_timeout=5", the separator Qt expects.
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            options << key + QLatin1Char('=') + value;
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        db.setDatabaseName(location);
        // Lets a statement wait up to 5000 ms for another connection's lock before it fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        // The PostgreSQL message names the server, so the password is removed from the URL first.
        if (error)
            *error = (m_postgres ? shownLocation(url) + QStringLiteral(": ") : QString()) + db.lastError().text();
        return false;
    }
    if (!m_postgres && !exec(QStringLiteral("PRAGMA foreign_keys = ON"), error))
        return false;
    return migrate(error);
}

// Applies each missing step in a transaction of its own, together with its row in schema_version.
// A step that fails is rolled back whole, while the steps before it stay, so the next start
// resumes at the failed one.
bool Repository::migrate(QString *error)
{
    QSqlDatabase db = connection();
    // Created outside the loop because the first check already reads it.
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY,"
                             " applied_at BIGINT NOT NULL)"),
              error))
        return false;
    for (const Migration &migration : kMigrations) {
        if (!db.transaction()) {
            if (error)
                *error = db.lastError().text();
            return false;
        }
        // Servers starting together on one PostgreSQL database take turns here.
        if (m_postgres && !exec(QStringLiteral("SELECT pg_advisory_xact_lock(1108)"), error)) {
            // The lock belongs to the transaction, so each commit or rollback below releases it
            // and no explicit unlock is needed.
            db.rollback();
            return false;
        }
        // Asked only after the lock is held: a server that had to wait now sees the step the other
        // one committed and skips it instead of running it twice.
        QSqlQuery done = run(db, QStringLiteral("SELECT COUNT(*) FROM schema_version WHERE version = ?"),
                             {migration.version}, &m_lastError);
        if (!done.isActive()) {
            db.rollback();
            if (error)
                *error = m_lastError;
            return false;
        }
        const bool applied = done.next() && done.value(0).toInt() > 0;
        // Ends the read before the transaction does, since a statement still open can keep SQLite
        // from finishing it or from changing tables.
        done.finish();
        if (applied) {
            // Nothing was changed; the rollback just closes the transaction and lets go of the
            // lock.
            db.rollback();
            continue;
        }
        for (const char *statement : migration.statements) {
            QString sql = QString::fromLatin1(statement);
            // SQLite numbers an INTEGER PRIMARY KEY by itself, while PostgreSQL needs the identity
            // clause. BY DEFAULT still allows an explicit id to be inserted.
            sql.replace(QStringLiteral("{id}"), m_postgres ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                                           : QStringLiteral("INTEGER PRIMARY KEY"));
            if (!exec(sql, error)) {
                db.rollback();
                // exec has already put the database's text in *error; this puts the step in front,
                // as in "migration 2: ...".
                if (error)
                    *error = QStringLiteral("migration %1: ").arg(migration.version) + *error;
                return false;
            }
        }
        // Written in the same transaction as the step, so the schema and its recorded version
        // cannot drift apart.
        QSqlQuery mark = run(db, QStringLiteral("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)"),
                             {migration.version, QDateTime::currentSecsSinceEpoch()}, &m_lastError);
        if (!mark.isActive() || !db.commit()) {
            db.rollback();
            if (error)
                *error = m_lastError;
            return false;
        }
    }
    return true;
}

QString Repository::setting(const QString &key, const QString &fallback) const
{
    // The fallback is returned both when the key is missing and when the query fails; a failure
    // shows only in the log and in m_lastError.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key}, &m_lastError);
    return q.next() ? q.value(0).toString() : fallback;
}

bool Repository::setSetting(const QString &key, const QString &value)
{
    // Inserts or overwrites in one statement, so callers need not know whether the key exists.
    return run(connection(),
               QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
               {key, value}, &m_lastError)
        .isActive();
}

bool Repository::loadSeedIfNeeded(const QString &seedFile, QString *error)
{
    // No seed file is a normal setup and counts as success. Once the mark is set, later changes to
    // the file are not read.
    if (seedFile.isEmpty() || setting(QStringLiteral("seeded")) == QLatin1String("1"))
        return true;
    QFile file(seedFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read seed file %1: %2").arg(seedFile, file.errorString());
        return false;
    }
    QSqlDatabase db = connection();
    // The rows and the "seeded" mark are committed together. If the fifth line is faulty, the
    // first four vanish too, and the next start can import the corrected file without meeting
    // duplicate ids.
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

// Stops at the first faulty entry and leaves the rows already inserted for the caller to roll
// back, so call it inside a transaction.
bool Repository::importSeed(const QByteArray &json, QString *error)
{
    // Always returns false, so a check can report and leave in a single return statement.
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

    // Records each line's place in the file as sort_order, starting at 0, which is the order lines
    // returns them in.
    int order = 0;
    for (const QJsonValue &value : root.value(QLatin1String("lines")).toArray()) {
        const QJsonObject o = value.toObject();
        LineRecord line;
        // A missing or non-integer id becomes 0 and is refused by the check for a positive id
        // below.
        line.id = o.value(QLatin1String("id")).toInteger();
        line.name = o.value(QLatin1String("lineName")).toString();
        line.region = o.value(QLatin1String("lineRegion")).toString();
        line.address = o.value(QLatin1String("address")).toString();
        line.port = o.value(QLatin1String("port")).toInt();
        line.protocol = o.value(QLatin1String("protocol")).toString();
        // The secret's key depends on the protocol: vmess and vless read "uuid", everything else
        // reads "password". Unknown protocols are refused further down, before anything is stored.
        line.secret = o.value(line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless")
                                  ? QLatin1String("uuid")
                                  : QLatin1String("password"))
                          .toString();
        line.method = o.value(QLatin1String("method")).toString(QStringLiteral(""));
        // A line without this key counts as unencrypted at this layer and passes the none-or-tls
        // check.
        line.security = o.value(QLatin1String("security")).toString(QStringLiteral("none"));
        line.serverName = o.value(QLatin1String("serverName")).toString(QStringLiteral(""));
        line.tags = o.value(QLatin1String("tags")).toString(QStringLiteral(""));
        line.status = o.value(QLatin1String("status")).toInt(0);

        // Put before each message so the operator can find the entry by its id.
        const QString where = QStringLiteral("line %1: ").arg(line.id);
        if (line.id <= 0 || line.name.isEmpty() || line.address.isEmpty())
            return fail(where + QStringLiteral("needs a positive id, lineName and address"));
        // A missing port reads as 0 and is caught here too.
        if (line.port < 1 || line.port > 65535)
            return fail(where + QStringLiteral("port out of range"));
        if (!kProtocols.contains(line.protocol))
            return fail(where + QStringLiteral("unknown protocol"));
        // fromString gives a null UUID for malformed text, so this covers a missing, a broken and
        // an all-zero UUID alike.
        if ((line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless"))
            && QUuid::fromString(line.secret).isNull())
            return fail(where + QStringLiteral("needs a valid uuid"));
        if ((line.protocol == QLatin1String("trojan") || line.protocol == QLatin1String("shadowsocks"))
            && line.secret.isEmpty())
            return fail(where + QStringLiteral("needs a password"));
        // Only shadowsocks uses the method; for other protocols the value is stored unchecked.
        if (line.protocol == QLatin1String("shadowsocks") && !kShadowsocksMethods.contains(line.method))
            return fail(where + QStringLiteral("needs an AEAD method"));
        if (line.security != QLatin1String("none") && line.security != QLatin1String("tls"))
            return fail(where + QStringLiteral("security must be none or tls"));

        // A plain insert, not an upsert: an id that appears twice, or is already in the table,
        // fails the whole import.
        QSqlQuery q(connection());
        q.prepare(QStringLiteral("INSERT INTO lines (id, name, region, address, port, protocol, secret, method,"
                                 " security, server_name, tags, status, sort_order)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The order must match the column list above. order++ comes last and hands out 0, 1, 2 and
        // so on.
        for (const QVariant &v : {QVariant(line.id), QVariant(line.name), QVariant(line.region),
                                  QVariant(line.address), QVariant(line.port), QVariant(line.protocol),
                                  QVariant(line.secret), QVariant(line.method), QVariant(line.security),
                                  QVariant(line.serverName), QVariant(line.tags), QVariant(line.status),
                                  QVariant(order++)})
            q.addBindValue(v);
        if (!q.exec())
            return fail(where + q.lastError().text());
    }

    // Incremented just before it is bound, so the first package gets position 1, the number
    // packageAt looks up.
    int position = 0;
    for (const QJsonValue &value : root.value(QLatin1String("packages")).toArray()) {
        const QJsonObject o = value.toObject();
        const QString name = o.value(QLatin1String("name")).toString();
        const int months = o.value(QLatin1String("months")).toInt();
        // The amounts must be JSON numbers; a quoted "9.9" is refused. A fractional month count
        // such as 1.5 reads as 0 and is refused as well. The message adds 1 because position still
        // counts the packages before this one.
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
    // The version block is optional; without it the table keeps what it has. With it, the fixed id
    // 1 makes the insert replace an earlier row.
    if (!version.isEmpty()) {
        QSqlQuery q(connection());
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
        // The meta table holds text, so the number 30 is stored as "30".
        const QString value = it.value().isDouble() ? QString::number(it.value().toDouble())
                                                    : it.value().toString();
        if (!setSetting(it.key(), value))
            return fail(QStringLiteral("cannot store setting"));
    }
    return true;
}


// --- accounts and sessions ------------------------------------------------------

qint64 Repository::upsertAccount(const QString &email, const QString &passwordHash, bool admin, qint64 dueAt,
                                 QString *error)
{
    // For a new address this creates the account. For a known one it replaces the password hash
    // and can grant admin rights but not take them away: passing false for an admin leaves the
    // flag at 1. The stored e-mail, creation time and due date stay, so dueAt matters for new
    // accounts only. Existing tokens are not ended.
    QSqlQuery q = run(connection(),
                      QStringLiteral("INSERT INTO users (email, email_key, password_hash, is_admin, created_at, due_at)"
                                     " VALUES (?, ?, ?, ?, ?, ?)"
                                     " ON CONFLICT(email_key) DO UPDATE SET password_hash = excluded.password_hash,"
                                     " is_admin = CASE WHEN excluded.is_admin = 1 THEN 1 ELSE users.is_admin END"
                                     " RETURNING id"),
                      {email.trimmed(), emailKey(email), passwordHash, admin ? 1 : 0,
                       QDateTime::currentSecsSinceEpoch(), dueAt},
                      &m_lastError);
    // RETURNING delivers the id for an insert and for an update alike, so a missing row means
    // failure, reported as -1.
    if (!q.isActive() || !q.next()) {
        if (error)
            *error = m_lastError;
        return -1;
    }
    return q.value(0).toLongLong();
}

std::optional<AccountRecord> Repository::accountByToken(const QString &tokenHash, qint64 now) const
{
    // A token is valid strictly before its expiry: one with expires_at 1000 no longer matches at
    // 1000. Unknown tokens, expired tokens and failed queries all give an empty result.
    QSqlQuery q = run(connection(),
                      QStringLiteral("SELECT ") + kAccountColumns
                          + QStringLiteral(" FROM tokens t JOIN users u ON u.id = t.user_id"
                                           " WHERE t.token_hash = ? AND t.expires_at > ?"),
                      {tokenHash, now}, &m_lastError);
    if (q.next())
        return accountFrom(q);
    return std::nullopt;
}

std::optional<AccountRecord> Repository::accountByEmail(const QString &email) const
{
    // Looks up the normalised key, so the address may be passed as the user typed it.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT ") + kAccountColumns + QStringLiteral(" FROM users u WHERE u.email_key = ?"),
                      {emailKey(email)}, &m_lastError);
    if (q.next())
        return accountFrom(q);
    return std::nullopt;
}

std::optional<QString> Repository::passwordHash(qint64 userId) const
{
    // An empty result means either no such account or a failed query.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {userId},
                      &m_lastError);
    if (q.next())
        return q.value(0).toString();
    return std::nullopt;
}

qint64 Repository::createAccount(const QString &email, const QString &passwordHash, const QVariant &deviceId,
                                 qint64 now, qint64 dueAt)
{
    QSqlDatabase db = connection();
    db.transaction();
    // The code is used up in the same transaction as the insert, so it cannot serve twice, and it
    // comes back if the account cannot be created. The statement also succeeds when no code
    // exists, so the caller must have checked the code before.
    const bool consumed =
        run(db, QStringLiteral("DELETE FROM email_codes WHERE email_key = ?"), {emailKey(email)}, &m_lastError)
            .isActive();
    QSqlQuery insert = run(db,
                           QStringLiteral("INSERT INTO users (email, email_key, password_hash, device_id, is_admin,"
                                          " created_at, due_at) VALUES (?, ?, ?, ?, 0, ?, ?) RETURNING id"),
                           {email.trimmed(), emailKey(email), passwordHash, deviceId, now, dueAt}, &m_lastError);
    // An address that is already taken violates the UNIQUE email_key and ends here with -1.
    if (!consumed || !insert.isActive() || !insert.next()) {
        insert.finish();
        db.rollback();
        return -1;
    }
    const qint64 id = insert.value(0).toLongLong();
    // The RETURNING query is closed before the commit, because an open statement can hold the
    // transaction up.
    insert.finish();
    return db.commit() ? id : -1;
}

bool Repository::insertToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt, int keepNewest)
{
    // Only the insert decides the result. The clean-ups before and after it may fail without
    // refusing the login, and the next call repeats them. Note the units: created_at is in
    // milliseconds in this table, expires_at in seconds.
    QSqlDatabase db = connection();
    run(db, QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {now}, &m_lastError);
    // Issued in milliseconds: tokens of one second must still have an order,
    // or the cap below could end the newest instead of the oldest.
    const qint64 issuedMs = std::max(now * 1000, QDateTime::currentMSecsSinceEpoch());
    if (!run(db, QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
             {tokenHash, userId, issuedMs, expiresAt}, &m_lastError)
             .isActive())
        return false;
    // The new token always stays; of the others only the newest survive.
    run(db,
        QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND token_hash <> ? AND token_hash NOT IN"
                       " (SELECT token_hash FROM tokens WHERE user_id = ? AND token_hash <> ?"
                       " ORDER BY created_at DESC, expires_at DESC LIMIT ?)"),
        {userId, tokenHash, userId, tokenHash, std::max(0, keepNewest - 1)}, &m_lastError);
    // With keepNewest 3, the new token and the two newest others remain; with 1 or less, only the
    // new one does.
    return true;
}

bool Repository::setPasswordEndingSessions(qint64 userId, const QString &passwordHash)
{
    QSqlDatabase db = connection();
    // Both changes stand or fall together: otherwise sessions opened with the old password could
    // outlast it, or users could be logged out with the password unchanged.
    db.transaction();
    // An active query only means that the statement ran, so an unknown user id also returns true.
    if (!run(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"), {passwordHash, userId},
             &m_lastError)
             .isActive()
        || !run(db, QStringLiteral("DELETE FROM tokens WHERE user_id = ?"), {userId}, &m_lastError).isActive()) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// --- e-mail codes ---------------------------------------------------------------------

bool Repository::code(const QString &emailKey, std::optional<CodeRecord> *record) const
{
    // Takes the key already normalised by emailKey, unlike accountByEmail. Expired codes are
    // returned as well until they are purged, so the caller has to compare the expiry and the
    // attempts.
    QSqlQuery q = run(connection(),
                      QStringLiteral("SELECT code_hash, sent_at, expires_at, attempts FROM email_codes WHERE email_key = ?"),
                      {emailKey}, &m_lastError);
    return fetchOptional(q, record, [](const QSqlQuery &row) {
        return CodeRecord{row.value(0).toString(), row.value(1).toLongLong(), row.value(2).toLongLong(),
                          row.value(3).toInt()};
    });
}

bool Repository::storeCode(const QString &emailKey, const QString &codeHash, qint64 now, qint64 expiresAt)
{
    // An address has one code at a time. Storing a new one replaces the old, which stops working,
    // and starts the attempts again at 0.
    return run(connection(),
               QStringLiteral("INSERT INTO email_codes (email_key, code_hash, sent_at, expires_at, attempts)"
                              " VALUES (?, ?, ?, ?, 0) ON CONFLICT(email_key) DO UPDATE SET"
                              " code_hash = excluded.code_hash, sent_at = excluded.sent_at,"
                              " expires_at = excluded.expires_at, attempts = 0"),
               {emailKey, codeHash, now, expiresAt}, &m_lastError)
        .isActive();
}

void Repository::countCodeAttempt(const QString &emailKey)
{
    // The database does the addition, so attempts arriving together are each counted. Without a
    // code for the address nothing happens.
    run(connection(), QStringLiteral("UPDATE email_codes SET attempts = attempts + 1 WHERE email_key = ?"), {emailKey},
        &m_lastError);
}

// --- throttles ---------------------------------------------------------------------------

bool Repository::failures(const QString &keyHash, qint64 now, FailureRecord *record) const
{
    QSqlQuery q = run(connection(),
                      QStringLiteral("SELECT failures, locked_until, forget_at FROM login_failures WHERE key_hash = ?"),
                      {keyHash}, &m_lastError);
    // *record is left untouched on failure, so the caller must look at the return value first.
    if (!q.isActive())
        return false;
    *record = {};
    if (q.next()) {
        // Reported even when the failures are already forgotten, since a lock may outlast the
        // count.
        record->lockedUntil = q.value(1).toLongLong();
        // Rows from before forgetting existed carry 0 and are kept until a success.
        const qint64 forgetAt = q.value(2).toLongLong();
        // With forget_at 5000 the count still holds at 4999 and reads as 0 from 5000 on.
        if (forgetAt == 0 || forgetAt > now)
            record->failures = q.value(0).toInt();
    }
    return true;
}

void Repository::storeFailures(const QString &keyHash, const FailureRecord &record, qint64 forgetAt)
{
    // Writes the values as given and adds nothing, so the caller works out the new count from what
    // failures returned.
    run(connection(),
        QStringLiteral("INSERT INTO login_failures (key_hash, failures, locked_until, forget_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT(key_hash) DO UPDATE SET failures = excluded.failures,"
                       " locked_until = excluded.locked_until, forget_at = excluded.forget_at"),
        {keyHash, record.failures, record.lockedUntil, forgetAt}, &m_lastError);
}

void Repository::clearFailures(const QString &keyHash)
{
    // Count and lock share one row, so this lifts a lock too.
    run(connection(), QStringLiteral("DELETE FROM login_failures WHERE key_hash = ?"), {keyHash}, &m_lastError);
}

// Counts and returns in one statement, so parallel hits cannot read the same number. With a window
// of 60 opened at 100, a hit at 159 compares 100 > 99 and adds to it; one at 160 compares 100 >
// 100, fails, and starts a new window with 1. Both CASE branches see the row as it was before the
// update. Failure gives -1.
qint64 Repository::hit(const QString &keyHash, qint64 now, qint64 windowSeconds)
{
    // A window opens with the first hit and runs its length; the next hit after it opens a new one.
    QSqlQuery q = run(connection(),
                      QStringLiteral("INSERT INTO throttle_hits (key_hash, window_start, hits) VALUES (?, ?, 1)"
                                     " ON CONFLICT(key_hash) DO UPDATE SET"
                                     " hits = CASE WHEN throttle_hits.window_start > ?"
                                     " THEN throttle_hits.hits + 1 ELSE 1 END,"
                                     " window_start = CASE WHEN throttle_hits.window_start > ?"
                                     " THEN throttle_hits.window_start ELSE excluded.window_start END"
                                     " RETURNING hits"),
                      {keyHash, now, now - windowSeconds, now - windowSeconds}, &m_lastError);
    return q.next() ? q.value(0).toLongLong() : -1;
}

qint64 Repository::hits(const QString &keyHash, qint64 now, qint64 windowSeconds) const
{
    // Reads without counting, using the same window test as hit. A window that has run out gives
    // 0, like a key never seen, and -1 stands for a failed query.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT hits FROM throttle_hits WHERE key_hash = ? AND window_start > ?"),
                      {keyHash, now - windowSeconds}, &m_lastError);
    if (!q.isActive())
        return -1;
    return q.next() ? q.value(0).toLongLong() : 0;
}

// longestWindow must be at least the longest window passed to hit. With windows of 60 and 3600
// seconds, passing 60 would delete the longer counters early and reset them.
void Repository::purgeExpired(qint64 now, qint64 longestWindow)
{
    const QSqlDatabase db = connection();
    run(db, QStringLiteral("DELETE FROM email_codes WHERE expires_at <= ?"), {now}, &m_lastError);
    // Rows with forget_at 0 are kept, and so is a row whose lock is still running even if its
    // count is already forgotten.
    run(db, QStringLiteral("DELETE FROM login_failures WHERE forget_at <> 0 AND forget_at <= ? AND locked_until <= ?"),
        {now, now}, &m_lastError);
    run(db, QStringLiteral("DELETE FROM throttle_hits WHERE window_start <= ?"), {now - longestWindow}, &m_lastError);
    run(db, QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {now}, &m_lastError);
}

// --- lines -------------------------------------------------------------------------------------

std::optional<LineRecord> Repository::line(qint64 id) const
{
    // An unknown id and a failed query both give an empty result.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT ") + kLineColumns + QStringLiteral(" FROM lines WHERE id = ?"),
                      {id}, &m_lastError);
    if (q.next())
        return lineFrom(q);
    return std::nullopt;
}

QList<LineRecord> Repository::lines() const
{
    QList<LineRecord> result;
    // The id settles the order between lines with equal sort_order, so the list does not change
    // from call to call. A failed query yields an empty list.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT ") + kLineColumns + QStringLiteral(" FROM lines ORDER BY sort_order, id"),
                      {}, &m_lastError);
    while (q.next())
        result.append(lineFrom(q));
    return result;
}

QHash<qint64, qint64> Repository::lineUsers(qint64 since) const
{
    QHash<qint64, qint64> users;
    // Each account holds one line_id and is counted there if it was seen after the given time.
    // Lines without such accounts are missing from the result, not listed with 0.
    QSqlQuery q = run(connection(),
                      QStringLiteral("SELECT line_id, COUNT(*) FROM users WHERE line_id IS NOT NULL AND line_seen_at > ?"
                                     " GROUP BY line_id"),
                      {since}, &m_lastError);
    while (q.next())
        users.insert(q.value(0).toLongLong(), q.value(1).toLongLong());
    return users;
}

void Repository::markLineUse(qint64 userId, qint64 lineId, qint64 now)
{
    // Replaces the account's previous line and time, so switching lines moves the account from one
    // count to the other.
    run(connection(), QStringLiteral("UPDATE users SET line_id = ?, line_seen_at = ? WHERE id = ?"), {lineId, now, userId},
        &m_lastError);
}

// --- billing ---------------------------------------------------------------------------------------

bool Repository::packages(QList<PackageRecord> *list) const
{
    QSqlQuery q = run(connection(), QStringLiteral("SELECT id, name, amount, show_amount FROM packages ORDER BY position"),
                      {}, &m_lastError);
    if (!q.isActive())
        return false;
    // Appends without clearing, so pass an empty list.
    while (q.next())
        list->append(packageFrom(q));
    return true;
}

bool Repository::packageAt(qint64 position, std::optional<PackageRecord> *package) const
{
    // Looks up the position, which the seed numbers from 1, and not the package's id.
    QSqlQuery q = run(connection(), QStringLiteral("SELECT id, name, amount, show_amount FROM packages WHERE position = ?"),
                      {position}, &m_lastError);
    return fetchOptional(q, package, packageFrom);
}

bool Repository::insertOrder(const QString &orderNo, qint64 userId, const PackageRecord &package, qint64 now)
{
    // The amount is copied into the order, so a later price change does not alter it. A repeated
    // order number violates the UNIQUE column and returns false.
    return run(connection(),
               QStringLiteral("INSERT INTO orders (order_no, user_id, package_id, amount, created_at)"
                              " VALUES (?, ?, ?, ?, ?)"),
               {orderNo, userId, package.id, package.amount, now}, &m_lastError)
        .isActive();
}

bool Repository::order(const QString &orderNo, std::optional<OrderRecord> *record) const
{
    // Name, months and due date are joined in at reading time, so they show the current package
    // and account, while the amount is the one stored with the order.
    QSqlQuery q = run(connection(),
                      QStringLiteral("SELECT o.user_id, o.amount, o.created_at, o.paid_at, p.name, p.months, u.due_at"
                                     " FROM orders o JOIN packages p ON p.id = o.package_id"
                                     " JOIN users u ON u.id = o.user_id WHERE o.order_no = ?"),
                      {orderNo}, &m_lastError);
    return fetchOptional(q, record, [](const QSqlQuery &row) {
        // Values follow OrderRecord's field order. A non-null paid_at is what makes an order paid.
        return OrderRecord{row.value(0).toLongLong(), row.value(1),           row.value(2).toLongLong(),
                           !row.value(3).isNull(),    row.value(4).toString(), row.value(5).toInt(),
                           row.value(6).toLongLong()};
    });
}

namespace {

// Sets the due date from its current value, retrying when another server or
// statement changed it in between, so no extension is lost.
bool compareAndExtend(const QSqlDatabase &db, qint64 userId, const std::function<qint64(qint64)> &extend,
                      qint64 *newDue, QString *lastError)
{
    // Each lost race costs one round; after 20 the call gives up and returns false, so it cannot
    // loop forever.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QSqlQuery current = run(db, QStringLiteral("SELECT due_at FROM users WHERE id = ?"), {userId}, lastError);
        // Either the read failed or there is no such user; another try would not help.
        if (!current.next())
            return false;
        const qint64 due = current.value(0).toLongLong();
        current.finish();
        // May run once per round, so the callback must only compute and have no side effects.
        const qint64 next = extend(due);
        // Matches only if the due date is still the one just read. If it was 1000 and another
        // server made it 2000 meanwhile, no row changes, and the next round extends from 2000.
        QSqlQuery update = run(db, QStringLiteral("UPDATE users SET due_at = ? WHERE id = ? AND due_at = ?"),
                               {next, userId, due}, lastError);
        if (!update.isActive())
            return false;
        // No changed row is not an error here but the sign to read again.
        if (update.numRowsAffected() == 1) {
            *newDue = next;
            return true;
        }
    }
    return false;
}

} // namespace

// userId is not compared with the order's owner, so the caller must pass the one stored in the
// order. *newDue is set before the commit; use it only when the result is Paid.
Repository::Payment Repository::payOrder(const QString &orderNo, qint64 userId, qint64 now,
                                         const std::function<qint64(qint64)> &extend, qint64 *newDue)
{
    QSqlDatabase db = connection();
    if (!db.transaction())
        return Payment::Failed;
    // Claims the order before extending the account. Of two calls at the same time, only one finds
    // paid_at still NULL, so an order extends the account once.
    QSqlQuery markPaid = run(db, QStringLiteral("UPDATE orders SET paid_at = ? WHERE order_no = ? AND paid_at IS NULL"),
                             {now, orderNo}, &m_lastError);
    if (!markPaid.isActive()) {
        db.rollback();
        return Payment::Failed;
    }
    // An unknown order number also lands here, so look the order up before paying it.
    if (markPaid.numRowsAffected() != 1) {
        db.rollback();
        return Payment::AlreadyPaid;
    }
    // The rollback also takes back the paid mark, so the order stays open and can be tried again.
    if (!compareAndExtend(db, userId, extend, newDue, &m_lastError) || !db.commit()) {
        db.rollback();
        return Payment::Failed;
    }
    return Payment::Paid;
}

bool Repository::extendDue(qint64 userId, const std::function<qint64(qint64)> &extend, qint64 *newDue)
{
    // Needs no transaction, because the conditional UPDATE is a single statement and writes
    // nothing when it loses a race.
    return compareAndExtend(connection(), userId, extend, newDue, &m_lastError);
}

bool Repository::appVersion(std::optional<QPair<QString, QString>> *version) const
{
    QSqlQuery q = run(connection(), QStringLiteral("SELECT version, file_path FROM app_version WHERE id = 1"), {},
                      &m_lastError);
    // Success with an empty *version means that no version has been stored yet.
    return fetchOptional(q, version,
                         [](const QSqlQuery &row) { return qMakePair(row.value(0).toString(), row.value(1).toString()); });
}

QString Repository::emailKey(const QString &email)
{
    // Makes addresses that differ only in case or outer spaces the same account. Stored keys were
    // built this way, so a change here would leave existing rows unreachable.
    return email.trimmed().toCaseFolded();
}

bool Repository::isPlausibleEmail(const QString &email)
{
    // A rough filter for typing errors; it does not show that the mailbox exists. The length is
    // limited to 254 and exactly one @ is required.
    if (email.isEmpty() || email.size() > 254 || email.count(QLatin1Char('@')) != 1)
        return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // There must be something on both sides of the @.
    if (at == 0 || at == email.size() - 1)
        return false;
    for (const QChar c : email) {
        // The text is checked untrimmed, so a space at either end is refused too; trim it first if
        // that should pass.
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}
