#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSqlDatabase>
#include <QStringList>
#include <QHostAddress>
#include <QTemporaryDir>

#include "HeldLoopbackPort.h"

#include <memory>
#include <source_location>

// One reply as it came off the wire.
struct HttpResult {
    int httpStatus = 0;          // 0: no reply at all
    QByteArray contentType;
    QByteArray body;
    QJsonObject envelope;        // the body as a JSON object, when it is one
    bool isEnvelope = false;     // body is an object with statusCode, statusText and data

    int code() const { return envelope.value(QStringLiteral("statusCode")).toInt(-1); }
    QString text() const { return envelope.value(QStringLiteral("statusText")).toString(); }
    QJsonValue data() const { return envelope.value(QStringLiteral("data")); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The loopback address the running test function sends from when it names none
// (127.0.0.100 and up, one per function), so that the per-source throttles one
// function wears out never refuse another's requests. Explicit other clients
// use lower addresses (127.0.0.2 and so on).
QHostAddress ownSource();

// Sends one HTTP/1.1 request over a fresh loopback connection, exactly as given,
// from the given local address.
HttpResult httpRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                       const QByteArray &body = {}, const Headers &headers = {},
                       const QHostAddress &from = ownSource());

// A throw-away PostgreSQL server of the system's package in a temporary folder,
// run as an unprivileged user when the tests run as root; removed at exit.
class PostgresCluster
{
public:
    // The suite's cluster, started on first use; null when it cannot start.
    static PostgresCluster *shared();
    ~PostgresCluster();

    // A new empty database on the cluster, as a URL for --database.
    QString createDatabase();
    quint16 port() const { return m_port; }

private:
    PostgresCluster() = default;
    bool start();
    bool runAsOwner(const QString &program, const QStringList &args, QString *output = nullptr) const;

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_asNobody = false;
};

// The store the server suites run on: PostgreSQL when YUNDO_TEST_DATABASE is
// "postgresql", SQLite in the data folder otherwise.
bool testsUsePostgres();

// A yundo-server child process on a free loopback port with its own data folder.
class ServerProcess
{
public:
    explicit ServerProcess(QString seedFile = QStringLiteral(YUNDO_DEMO_SEED));
    // A second server on the first one's PostgreSQL database, with its server key.
    static std::unique_ptr<ServerProcess> sharingDatabaseOf(ServerProcess &first);
    // A server on a new database of the suite's PostgreSQL cluster, whatever
    // YUNDO_TEST_DATABASE says; null when the cluster cannot start.
    static std::unique_ptr<ServerProcess> onPostgres(QString seedFile = QStringLiteral(YUNDO_DEMO_SEED));
    ~ServerProcess();

    // Starts with --demo-payments unless turned off: the suites and the
    // client's test beds pay through the demo's payment page.
    bool start(const QStringList &extraArgs = {});
    void setDemoPayments(bool on) { m_demoPayments = on; }
    // Ends the server with SIGTERM; true when it then ended in order (exit
    // code 0), false when it crashed or had to be killed.
    bool stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dir.path(); }
    QString databaseUrl() const { return m_databaseUrl; } // empty on SQLite
    QString log(); // everything the server wrote to standard error so far

    // Runs the server binary once on this data folder (e.g. --add-admin) and returns its exit code;
    // what it printed on standard output and on standard error, when asked for.
    int runTool(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr,
                QByteArray *errors = nullptr) const;

    // A connection of the test's own to the server's database. A statement
    // that fails (a renamed column, a missing table) fails the running test
    // at the caller's line; a query that finds no row gives a null value.
    QSqlDatabase database();
    bool sql(const QString &statement, const QVariantList &values = {},
             std::source_location where = std::source_location::current());
    QVariant sqlValue(const QString &statement, const QVariantList &values = {},
                      std::source_location where = std::source_location::current());

    // Outbox messages written for the address (case-insensitive), oldest first.
    QStringList mailsTo(const QString &address) const;
    QString lastCodeFor(const QString &address) const;

    HttpResult get(const QByteArray &path, const QString &token = {}, const QHostAddress &from = ownSource()) const;
    HttpResult post(const QByteArray &path, const QJsonObject &body, const QString &token = {},
                    const QHostAddress &from = ownSource()) const;

private:
    ServerProcess(QString seedFile, QString databaseUrl);

    QTemporaryDir m_dir;
    QTemporaryDir m_logDir; // outside the data folder, which the server owns
    QString m_seed;
    QString m_logFile;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_demoPayments = true;
    QString m_connection;
    QString m_databaseUrl;
};

// The server program the suites start: the build's, or YUNDO_SERVER_UNDER_TEST
// (to run a suite against another build, such as an older one).
QString serverBinary();
