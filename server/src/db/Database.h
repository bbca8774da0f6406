#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVariant>

#include <optional>

// The shared handle to the server's store, on SQLite (a file in the data
// folder) or PostgreSQL (several servers sharing one database), and its schema,
// brought up to date by numbered migrations when it opens. The stores of each
// section run their statements through it.
//
// Qt Sql connections belong to the thread that made them: each thread that
// runs a statement gets a connection of its own, opened on its first
// statement with the same settings, and closed by closeThreadConnection()
// before that thread ends.
class Database
{
public:
    // The clock stamps each migration as it is applied.
    explicit Database(const Clock &clock = Clock::system());
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens a SQLite file, or a "postgresql://user@host:port/db" address, and migrates it.
    Result<void> open(const QString &location);
    bool isPostgres() const { return m_postgres; }
    // The calling thread's connection.
    QSqlDatabase connection() const;
    // Closes the calling thread's own connection (not the opening thread's).
    void closeThreadConnection() const;

    // Prepares, binds and runs one statement; the query is inactive when it failed.
    QSqlQuery run(const QString &sql, const QVariantList &values = {}) const;
    // As run, with the statement kept prepared on SQLite too, for the few that
    // run on nearly every request. The caller reads the rows and then calls
    // finish(): a kept SQLite statement left unfinished holds its read
    // transaction, and later reads on the connection would see the old rows.
    QSqlQuery runKept(const QString &sql, const QVariantList &values) const;

    // Moves on with every change to lines, packages, the version or nodes.
    Result<qint64> catalogVersion() const;

    // Values of the meta table: settings and markers.
    Result<QString> setting(const QString &key, const QString &fallback = {}) const;
    Result<void> setSetting(const QString &key, const QString &value);

    // Runs one statement without values, such as a schema change.
    Result<void> exec(const QString &sql) const;

private:
    Result<void> migrate();
    // Settings every connection needs, which the database does not keep itself.
    Result<void> prepareSession() const;
    QString threadConnectionName() const;
    // The statement ready to bind; no value, and the failure in `failed`, when it cannot be prepared.
    std::optional<QSqlQuery> prepared(const QString &sql, QSqlQuery &failed, bool keep) const;
    QSqlQuery bindAndRun(const QString &sql, const QVariantList &values, bool keep) const;

    const Clock &m_clock;
    QString m_name;
    bool m_postgres = false;
    QString m_location;
    QThread *m_openingThread = nullptr;
};

// The failure of a query that ran through Database::run.
Failure storageFailure(const QSqlQuery &query);

// The query's single row, mapped, or no value when it found none.
template <typename Map>
auto optionalRow(QSqlQuery &q, Map map) -> Result<std::optional<decltype(map(q))>>
{
    using T = decltype(map(q));
    if (!q.isActive())
        return storageFailure(q);
    if (q.next())
        return std::optional<T>(map(q));
    return std::optional<T>();
}

// Every row of the query, mapped, in the order the query returned them.
template <typename Map>
auto allRows(QSqlQuery &q, Map map) -> Result<QList<decltype(map(q))>>
{
    if (!q.isActive())
        return storageFailure(q);
    QList<decltype(map(q))> rows;
    while (q.next())
        rows.append(map(q));
    return rows;
}

// Runs a statement that returns no rows.
inline Result<void> done(const QSqlQuery &q)
{
    if (!q.isActive())
        return storageFailure(q);
    return {};
}
