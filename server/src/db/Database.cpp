#include "db/Database.h"

#include "foundation/LogMasking.h"
#include "foundation/UserCredentials.h"

#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>

namespace {

std::atomic<int> connectionCounter = 0;
// Prepared statements of this thread's connections, by connection name and text.
thread_local QHash<QString, QHash<QString, QSqlQuery>> keptStatements;

// Numbered schema steps, run once each and in order, on either database.
// "{id}" is the dialect's auto-numbered key; times are seconds since the epoch.
struct Migration {
    int version;
    QList<const char *> statements;
    // Run after the statements, in the same transaction: rows the SQL alone cannot fill.
    Result<void> (*fill)(Database &) = nullptr;
};

// Every account made before accounts had their own line credentials gets them.
Result<void> fillCredentials(Database &db)
{
    QSqlQuery q = db.run(QStringLiteral("SELECT id FROM users WHERE trojan_password = ''"));
    if (!q.isActive())
        return storageFailure(q);
    QList<qint64> ids;
    while (q.next())
        ids.append(q.value(0).toLongLong());
    q.finish();
    for (const qint64 id : ids) {
        const UserCredentials own = UserCredentials::generate();
        if (Result<void> set = done(db.run(QStringLiteral("UPDATE users SET vmess_id = ?, vless_id = ?,"
                                                          " trojan_password = ? WHERE id = ?"),
                                           {own.vmess, own.vless, own.trojan, id}));
            !set)
            return set;
    }
    return {};
}

// What the catalog replies are made of: a change to any of these tables, by
// whichever server or command, moves the catalog clock on.
const QList<const char *> kCatalogTables = {"lines", "packages", "app_version", "nodes"};

Result<void> addCatalogTriggers(Database &db)
{
    QStringList statements;
    if (db.isPostgres()) {
        statements << QStringLiteral("CREATE OR REPLACE FUNCTION catalog_changed() RETURNS trigger AS $$"
                                     " BEGIN UPDATE catalog_clock SET version = version + 1; RETURN NULL; END"
                                     " $$ LANGUAGE plpgsql");
        for (const char *table : kCatalogTables) {
            statements << QStringLiteral("CREATE OR REPLACE TRIGGER %1_catalog_changed AFTER INSERT OR UPDATE OR DELETE ON %1"
                                         " FOR EACH STATEMENT EXECUTE FUNCTION catalog_changed()")
                              .arg(QLatin1String(table));
        }
    } else {
        for (const char *table : kCatalogTables) {
            for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
                statements << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_%2_catalog_changed AFTER %3 ON %1"
                                             " BEGIN UPDATE catalog_clock SET version = version + 1; END")
                                  .arg(QLatin1String(table), QString::fromLatin1(event).toLower(),
                                       QLatin1String(event));
            }
        }
    }
    for (const QString &statement : std::as_const(statements)) {
        if (Result<void> made = db.exec(statement); !made)
            return made;
    }
    return {};
}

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
    {3,
     {
         // A reset lets its value log in once, from the source that asked, until it expires.
         "CREATE TABLE IF NOT EXISTS password_resets ("
         " id {id},"
         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " source_key TEXT NOT NULL,"
         " created_at BIGINT NOT NULL,"
         " expires_at BIGINT NOT NULL,"
         " used_at BIGINT)",
         "CREATE INDEX IF NOT EXISTS password_resets_user ON password_resets(user_id)",
         // Links mailed to the owner that set a new password, once.
         "CREATE TABLE IF NOT EXISTS password_links ("
         " token_hash TEXT PRIMARY KEY,"
         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " expires_at BIGINT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS orders_user ON orders(user_id, paid_at)",
     }},
    {4,
     {
         // Lines and packages are retired rather than deleted: accounts and orders still name them.
         "ALTER TABLE lines ADD COLUMN retired INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE packages ADD COLUMN retired INTEGER NOT NULL DEFAULT 0",
     }},
    {5,
     {
         // An order keeps what it was made for: a package changed later changes no order.
         "ALTER TABLE orders ADD COLUMN package_name TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE orders ADD COLUMN months INTEGER NOT NULL DEFAULT 0",
         "UPDATE orders SET package_name = (SELECT name FROM packages WHERE packages.id = orders.package_id),"
         " months = (SELECT months FROM packages WHERE packages.id = orders.package_id)",
     }},
    {6,
     {
         // Each account's own secret per protocol, so a line can shut one account out.
         "ALTER TABLE users ADD COLUMN vmess_id TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE users ADD COLUMN vless_id TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE users ADD COLUMN trojan_password TEXT NOT NULL DEFAULT ''",
         // Whether the account is on the lines' user lists as they were last
         // handed out, and the change version at which that last changed.
         "ALTER TABLE users ADD COLUMN access_allowed INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE users ADD COLUMN access_version BIGINT NOT NULL DEFAULT 0",
         "CREATE INDEX IF NOT EXISTS users_access_version ON users(access_version)",
         // Bytes per period the account may move (none: no limit), and until
         // when it is off the lines for having moved them.
         "ALTER TABLE users ADD COLUMN traffic_allowance BIGINT",
         "ALTER TABLE users ADD COLUMN over_allowance_until BIGINT NOT NULL DEFAULT 0",
         "ALTER TABLE packages ADD COLUMN traffic_allowance BIGINT",
         "ALTER TABLE orders ADD COLUMN traffic_allowance BIGINT",
         // One counter hands out change versions; its row lock puts the
         // changes of several servers in one order.
         "CREATE TABLE IF NOT EXISTS access_clock (id INTEGER PRIMARY KEY CHECK (id = 1), version BIGINT NOT NULL)",
         "INSERT INTO access_clock (id, version) VALUES (1, 0)",
         "CREATE TABLE IF NOT EXISTS nodes ("
         " id TEXT PRIMARY KEY,"
         " key_hash TEXT NOT NULL,"
         " line_ids TEXT NOT NULL,"
         " created_at BIGINT NOT NULL,"
         " report_at BIGINT NOT NULL DEFAULT 0,"
         " report_interval INTEGER NOT NULL DEFAULT 0,"
         " online INTEGER NOT NULL DEFAULT 0,"
         " uplink BIGINT NOT NULL DEFAULT 0,"
         " downlink BIGINT NOT NULL DEFAULT 0)",
         // Reports applied, by the node's sequence number: a repeat counts nothing.
         "CREATE TABLE IF NOT EXISTS node_reports ("
         " node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,"
         " sequence BIGINT NOT NULL,"
         " received_at BIGINT NOT NULL,"
         " PRIMARY KEY (node_id, sequence))",
         "CREATE INDEX IF NOT EXISTS node_reports_received ON node_reports(received_at)",
         // Bytes per account and period (its start, seconds since the epoch).
         "CREATE TABLE IF NOT EXISTS traffic ("
         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
         " period_start BIGINT NOT NULL,"
         " uplink BIGINT NOT NULL DEFAULT 0,"
         " downlink BIGINT NOT NULL DEFAULT 0,"
         " PRIMARY KEY (user_id, period_start))",
     },
     fillCredentials},
    {7,
     {
         // Moved on by triggers at every change of the catalog: servers
         // keeping its replies read it to know when to drop them.
         "CREATE TABLE IF NOT EXISTS catalog_clock (id INTEGER PRIMARY KEY CHECK (id = 1), version BIGINT NOT NULL)",
         "INSERT INTO catalog_clock (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING",
     },
     addCatalogTriggers},
    {8,
     {
         // Each fetch of the user lists looks for accounts that leave or join:
         // the allowed ones whose time or allowance ran out, the barred ones
         // renewed. Partial indexes keep that to the few that change. The
         // allowance's index holds only accounts that ever spent one, so that
         // the planner, which judges due_at by every account's, cannot take
         // it for a walk over all the allowed ones.
         "CREATE INDEX IF NOT EXISTS users_allowed_due ON users(due_at) WHERE access_allowed = 1",
         "CREATE INDEX IF NOT EXISTS users_allowed_over ON users(over_allowance_until)"
         " WHERE access_allowed = 1 AND over_allowance_until > 0",
         "CREATE INDEX IF NOT EXISTS users_barred_due ON users(due_at) WHERE access_allowed = 0",
     }},
};

// The address without its password, for messages.
QString shownLocation(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

void configure(QSqlDatabase &db, const QString &location, bool postgres)
{
    if (postgres) {
        const QUrl url(location);
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(url.path().mid(1));
        QStringList options;
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            options << key + QLatin1Char('=') + value;
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        // Connections of several threads (and processes) share the file: a
        // writer waits for another's commit rather than failing at once.
        db.setDatabaseName(location);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
}

} // namespace

Failure storageFailure(const QSqlQuery &query)
{
    return failure(LogMasking::storageError(query.lastError().text()));
}

Database::Database(const Clock &clock) : m_clock(clock), m_name(QStringLiteral("yundo-db-%1").arg(++connectionCounter)) {}

Database::~Database()
{
    keptStatements.remove(m_name);
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QString Database::threadConnectionName() const
{
    return m_name + QStringLiteral("-thread-") + QString::number(quintptr(QThread::currentThreadId()), 16);
}

QSqlDatabase Database::connection() const
{
    if (QThread::currentThread() == m_openingThread || !m_openingThread)
        return QSqlDatabase::database(m_name, false);
    const QString name = threadConnectionName();
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    // This thread's first statement. A connection that cannot open stays
    // closed: its statements fail, as they would on a lost connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    configure(db, m_location, m_postgres);
    if (!db.open()) {
        qWarning().noquote() << "storage error:" << LogMasking::storageError(db.lastError().text());
        return db;
    }
    if (Result<void> prepared = prepareSession(); !prepared)
        qWarning().noquote() << "storage error:" << prepared.error();
    return db;
}

void Database::closeThreadConnection() const
{
    if (QThread::currentThread() == m_openingThread)
        return;
    const QString name = threadConnectionName();
    keptStatements.remove(name);
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

std::optional<QSqlQuery> Database::prepared(const QString &sql, QSqlQuery &q, bool keep) const
{
    const QSqlDatabase db = connection();
    q = QSqlQuery(db);
    if (!keep)
        return q.prepare(sql) ? std::optional(q) : std::nullopt;
    // On PostgreSQL a statement prepared per call costs two more round trips
    // (PREPARE, DEALLOCATE): each connection keeps its statements. A result
    // is fetched whole, so one left unread holds nothing on the server.
    // On SQLite parsing and planning the statement costs more than running it.
    QHash<QString, QSqlQuery> &kept = keptStatements[db.connectionName()];
    if (const auto found = kept.constFind(sql); found != kept.cend())
        return *found;
    if (!q.prepare(sql))
        return std::nullopt;
    kept.insert(sql, q);
    return q;
}

QSqlQuery Database::run(const QString &sql, const QVariantList &values) const
{
    return bindAndRun(sql, values, m_postgres);
}

QSqlQuery Database::runKept(const QString &sql, const QVariantList &values) const
{
    return bindAndRun(sql, values, true);
}

QSqlQuery Database::bindAndRun(const QString &sql, const QVariantList &values, bool keep) const
{
    QSqlQuery failed;
    const std::optional<QSqlQuery> ready = prepared(sql, failed, keep);
    if (!ready) {
        qWarning().noquote() << "storage error:" << LogMasking::storageError(failed.lastError().text());
        return failed;
    }
    QSqlQuery q = *ready;
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        qWarning().noquote() << "storage error:" << LogMasking::storageError(q.lastError().text());
    return q;
}

Result<void> Database::exec(const QString &sql) const
{
    QSqlQuery q(connection());
    if (q.exec(sql))
        return {};
    return storageFailure(q);
}

Result<void> Database::open(const QString &location)
{
    const QUrl url(location);
    m_postgres = url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres");
    m_location = location;
    m_openingThread = QThread::currentThread();
    QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                m_name);
    if (!db.isValid())
        return failure(QStringLiteral("no database driver for %1").arg(m_postgres ? "PostgreSQL" : "SQLite"));
    configure(db, location, m_postgres);
    if (!db.open())
        return failure((m_postgres ? shownLocation(url) + QStringLiteral(": ") : QString()) + db.lastError().text());
    if (!m_postgres) {
        // Write-ahead logging: readers never wait for the writer, and a commit
        // appends to the log without waiting for the disk; the file stays
        // consistent after a crash, losing at most the last commits. The mode
        // is kept in the file, for every connection.
        if (Result<void> set = exec(QStringLiteral("PRAGMA journal_mode = WAL")); !set)
            return set;
    }
    if (Result<void> prepared = prepareSession(); !prepared)
        return prepared;
    return migrate();
}

Result<void> Database::prepareSession() const
{
    // Notices ("relation ... already exists, skipping" at every start) would
    // reach standard error through libpq, where a command-line run prints its
    // own answer; warnings and errors still come through.
    const QList<const char *> statements =
        m_postgres ? QList<const char *>{"SET client_min_messages TO WARNING"}
                   : QList<const char *>{"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"};
    for (const char *statement : statements) {
        if (Result<void> set = exec(QString::fromLatin1(statement)); !set)
            return set;
    }
    return {};
}

Result<void> Database::migrate()
{
    QSqlDatabase db = connection();
    if (Result<void> created = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY,"
                                                   " applied_at BIGINT NOT NULL)"));
        !created)
        return created;
    for (const Migration &migration : kMigrations) {
        if (!db.transaction())
            return failure(db.lastError().text());
        // Servers starting together on one PostgreSQL database take turns here.
        if (m_postgres) {
            if (Result<void> locked = exec(QStringLiteral("SELECT pg_advisory_xact_lock(1108)")); !locked) {
                db.rollback();
                return locked;
            }
        }
        QSqlQuery done = run(QStringLiteral("SELECT COUNT(*) FROM schema_version WHERE version = ?"), {migration.version});
        if (!done.isActive()) {
            db.rollback();
            return storageFailure(done);
        }
        const bool applied = done.next() && done.value(0).toInt() > 0;
        done.finish();
        if (applied) {
            db.rollback();
            continue;
        }
        for (const char *statement : migration.statements) {
            QString sql = QString::fromLatin1(statement);
            sql.replace(QStringLiteral("{id}"), m_postgres ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                                           : QStringLiteral("INTEGER PRIMARY KEY"));
            if (Result<void> step = exec(sql); !step) {
                db.rollback();
                return failure(QStringLiteral("migration %1: ").arg(migration.version) + step.error());
            }
        }
        if (migration.fill) {
            if (Result<void> filled = migration.fill(*this); !filled) {
                db.rollback();
                return failure(QStringLiteral("migration %1: ").arg(migration.version) + filled.error());
            }
        }
        QSqlQuery mark = run(QStringLiteral("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)"),
                             {migration.version, m_clock.secs()});
        if (!mark.isActive() || !db.commit()) {
            const Failure failed = mark.isActive() ? failure(db.lastError().text()) : storageFailure(mark);
            db.rollback();
            return failed;
        }
    }
    return {};
}

Result<qint64> Database::catalogVersion() const
{
    QSqlQuery q = run(QStringLiteral("SELECT version FROM catalog_clock WHERE id = 1"));
    if (!q.isActive())
        return storageFailure(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}

Result<QString> Database::setting(const QString &key, const QString &fallback) const
{
    QSqlQuery q = run(QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key});
    if (!q.isActive())
        return storageFailure(q);
    return q.next() ? q.value(0).toString() : fallback;
}

Result<void> Database::setSetting(const QString &key, const QString &value)
{
    return done(run(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                    {key, value}));
}
