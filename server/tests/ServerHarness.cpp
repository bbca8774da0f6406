/*
 * Runs the server under test as a child process and gives the suites ways to reach it: plain HTTP
 * requests, SQL on its database, its log and its outbox files. A ServerProcess settles its store
 * when constructed, either a fresh database on the shared PostgreSQL cluster or, with an empty
 * URL, SQLite in its data folder. start() then learns the port from the server's output, and get()
 * and post() send to that port through httpRequest(). The cluster is started once per test program
 * and stopped when the application object goes.
 */
#include "ServerHarness.h"

#include "TiedProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>


namespace {
// Numbers the SQL connections: Qt keeps connection names for the whole process, and a reused name
// would replace another ServerProcess's connection.
int connectionCounter = 0;
}

QString serverBinary()
{
    return qEnvironmentVariable("YUNDO_SERVER_UNDER_TEST", QStringLiteral(YUNDO_SERVER_BIN));
}

QHostAddress ownSource()
{
    // Remembers the index each function got, so its address stays the same for all its requests.
    static QHash<QByteArray, int> functions;
    const QByteArray function = QTest::currentTestFunction() ? QByteArray(QTest::currentTestFunction()) : QByteArray();
    const auto found = functions.constFind(function);
    // The map's size before the insert is the next free index: the first function gets 0 and so
    // last byte 100, the second 101; index 155 would come back to 100.
    const int index = found != functions.cend() ? *found : int(functions.size());
    if (found == functions.cend())
        functions.insert(function, index);
    // 127.0.0.100 to 127.0.0.254, then round again: no suite has that many functions.
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(100 + index % 155));
}

HttpResult httpRequest(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body,
                       const Headers &headers, const QHostAddress &from)
{
    HttpResult result;
    QTcpSocket socket;
    // A failed bind is only logged and the request still tried, so a test that depends on its
    // source address should look for this warning.
    if (from != QHostAddress::LocalHost && !socket.bind(from))
        qWarning().noquote() << "cannot send from" << from.toString() << socket.errorString();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return result;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    // A POST states its length even with an empty body, as Content-Length: 0, so the server knows
    // that no body follows.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);

    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    // Three things end the reading: the body is as long as Content-Length says, the connection is
    // closed, or 15 seconds have passed. After a timeout, whatever arrived is still parsed below.
    while (timer.elapsed() < 15000) {
        // Bytes already buffered are taken first, because waitForReadyRead() waits for new ones.
        if (socket.bytesAvailable() || socket.waitForReadyRead(200))
            raw += socket.readAll();
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QRegularExpression lengthHeader(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
            const auto m = lengthHeader.match(QString::fromLatin1(raw.left(end)));
            // The 4 is the length of the blank-line separator. With a head of 100 bytes and
            // Content-Length 20, the reply is complete at 124 bytes.
            if (m.hasMatch() && raw.size() - end - 4 >= m.captured(1).toLongLong())
                break;
        }
        // A reply without Content-Length ends here, when the server closes the connection.
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            raw += socket.readAll();
            break;
        }
    }
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // Without a complete head the result keeps httpStatus 0, the same as when the connection
    // failed.
    if (end < 0)
        return result;
    const QList<QByteArray> head = raw.left(end).split('\n');
    // Splitting at the newline leaves a carriage return, which trimmed() drops. The status is the
    // second word, 200 in "HTTP/1.1 200 OK"; a malformed line gives 0.
    const QList<QByteArray> statusLine = head.value(0).trimmed().split(' ');
    result.httpStatus = statusLine.value(1).toInt();
    for (const QByteArray &line : head.mid(1)) {
        // The name is compared in lower case, and 13 is the length of "content-type:".
        if (line.toLower().startsWith("content-type:"))
            result.contentType = line.mid(13).trimmed();
    }
    result.body = raw.mid(end + 4);
    const QJsonDocument doc = QJsonDocument::fromJson(result.body);
    if (doc.isObject()) {
        result.envelope = doc.object();
        // The data key has to be present but may hold null, hence contains() rather than a type
        // check.
        result.isEnvelope = result.envelope.value(QStringLiteral("statusCode")).isDouble()
            && result.envelope.value(QStringLiteral("statusText")).isString()
            && result.envelope.contains(QStringLiteral("data"));
    }
    return result;
}

bool testsUsePostgres()
{
    // The comparison is exact; any other value, or none, selects SQLite.
    return qEnvironmentVariable("YUNDO_TEST_DATABASE") == QLatin1String("postgresql");
}

namespace {
const QString kPostgresBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
}

PostgresCluster *PostgresCluster::shared()
{
    static PostgresCluster *cluster = nullptr;
    // Remembers a failed attempt as well, so later callers get null at once instead of going
    // through the whole start again.
    static bool tried = false;
    if (!tried) {
        tried = true;
        cluster = new PostgresCluster;
        if (!cluster->start()) {
            delete cluster;
            cluster = nullptr;
        } else {
            // Stopped and removed while the application object still exists.
            qAddPostRoutine([] { delete cluster; });
        }
    }
    return cluster;
}

bool PostgresCluster::runAsOwner(const QString &program, const QStringList &args, QString *output) const
{
    QProcess process;
    // The "--" ends runuser's own options, so that those in args, such as -D, reach the PostgreSQL
    // program.
    if (m_asNobody)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                             QStringLiteral("--"), kPostgresBin + program}
                                                     + args);
    else
        process.start(kPostgresBin + program, args);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!process.waitForFinished(60000))
        return false;
    const QString text = QString::fromUtf8(process.readAll());
    // The text is handed over even when the program failed, but not after a timeout.
    if (output)
        *output = text;
    if (process.exitCode() != 0)
        qWarning().noquote() << program << "failed:" << text;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresCluster::start()
{
    if (!m_dir.isValid())
        return false;
    // PostgreSQL refuses to run as root.
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ExeOther | QFileDevice::ReadOther | QFileDevice::WriteOther);
        // initdb and the server run as nobody and create their files in this folder, so nobody has
        // to own it.
        if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), m_dir.path()}) != 0)
            return false;
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // The superuser made here is the one createDatabase() and its URLs log in as; trust
    // authentication is why they carry no password.
    if (!runAsOwner(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("yundo"),
                                               QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                               QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")}))
        return false;
    // Held until the cluster listens on it.
    HeldLoopbackPort held;
    // A port other than 0 tells the destructor that the data folder exists and pg_ctl stop should
    // run, even if the start below fails.
    m_port = held.port();
    // The Unix socket goes into the temporary folder instead of the system's default one. The
    // three settings turned off give up durability for speed, which is acceptable as the data is
    // thrown away.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off"
                                           " -c synchronous_commit=off -c full_page_writes=off")
                                .arg(m_port)
                                .arg(m_dir.path());
    // With -w, pg_ctl returns only once the server accepts connections or the start has failed, so
    // createDatabase() can connect right away.
    return runAsOwner(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data, QStringLiteral("-o"), options,
                                                 QStringLiteral("-l"), m_dir.filePath(QStringLiteral("postgres.log")),
                                                 QStringLiteral("-w"), QStringLiteral("start")});
}

PostgresCluster::~PostgresCluster()
{
    // Immediate mode skips the orderly shutdown, as nothing needs keeping. The wait matters: m_dir
    // is removed right after this body, and the server should no longer use it then.
    if (m_port != 0)
        runAsOwner(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                              QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                              QStringLiteral("stop")});
}

QString PostgresCluster::createDatabase()
{
    static int counter = 0;
    // Process id and counter make the name unique, for instance yundo_4711_1. It holds only
    // letters, digits and underscores, so it can go unquoted into CREATE DATABASE, which takes no
    // bound values.
    const QString name = QStringLiteral("yundo_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    const QString admin = QStringLiteral("postgres-admin-%1").arg(counter);
    bool ok = false;
    {
        // The inner block destroys the handle and the query before removeDatabase(), which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), admin);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setUserName(QStringLiteral("yundo"));
        // A connection needs an existing database, and initdb creates this one.
        db.setDatabaseName(QStringLiteral("postgres"));
        ok = db.open() && QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + name);
        if (!ok)
            qWarning().noquote() << "cannot create a test database:" << db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(admin);
    // An empty string reports failure; callers check for it before they start a server.
    return ok ? QStringLiteral("postgresql://yundo@127.0.0.1:%1/%2").arg(m_port).arg(name) : QString();
}

ServerProcess::ServerProcess(QString seedFile)
    : m_seed(std::move(seedFile)),
      m_logFile(m_logDir.filePath(QStringLiteral("server.log"))),
      m_connection(QStringLiteral("server-test-%1").arg(++connectionCounter))
{
    if (testsUsePostgres()) {
        // The suite aborts when no database can be made, rather than running on SQLite unnoticed.
        if (PostgresCluster *cluster = PostgresCluster::shared())
            m_databaseUrl = cluster->createDatabase();
        if (m_databaseUrl.isEmpty())
            qFatal("PostgreSQL tests need a running throw-away cluster");
    }
}

std::unique_ptr<ServerProcess> ServerProcess::sharingDatabaseOf(ServerProcess &first)
{
    // Takes over the URL instead of creating a database. Sharing therefore needs PostgreSQL: with
    // an empty URL, each process has the SQLite file of its own folder.
    auto second = std::unique_ptr<ServerProcess>(new ServerProcess(first.m_seed, first.m_databaseUrl));
    const QString key = QStringLiteral("/server.key");
    // The first server's key file must exist by now, and the copy has to be in place before the
    // second one starts. The result of the copy is not checked.
    QFile::copy(first.dataDir() + key, second->dataDir() + key);
    return second;
}

std::unique_ptr<ServerProcess> ServerProcess::onPostgres(QString seedFile)
{
    PostgresCluster *cluster = PostgresCluster::shared();
    const QString url = cluster ? cluster->createDatabase() : QString();
    if (url.isEmpty())
        return nullptr;
    // The private constructor takes the URL as it is and does not ask testsUsePostgres().
    // std::make_unique could not reach it.
    return std::unique_ptr<ServerProcess>(new ServerProcess(std::move(seedFile), url));
}

ServerProcess::ServerProcess(QString seedFile, QString databaseUrl)
    : m_seed(std::move(seedFile)),
      m_logFile(m_logDir.filePath(QStringLiteral("server.log"))),
      m_connection(QStringLiteral("server-test-%1").arg(++connectionCounter)),
      m_databaseUrl(std::move(databaseUrl))
{
}

ServerProcess::~ServerProcess()
{
    // The server has to end before the members go, since their destructors remove its data and log
    // folders.
    stop();
    QSqlDatabase::removeDatabase(m_connection);
}

bool ServerProcess::start(const QStringList &extraArgs)
{
    // Port 0 lets the system choose a free port, which is read from the output below. The data
    // folder and database stay the same across stop() and another start(), so a test can restart a
    // server on its old data.
    QStringList args{QStringLiteral("--data"), m_dir.path(), QStringLiteral("--port"), QStringLiteral("0")};
    if (!m_databaseUrl.isEmpty())
        args << QStringLiteral("--database") << m_databaseUrl;
    if (!m_seed.isEmpty())
        args << QStringLiteral("--seed") << m_seed;
    if (m_demoPayments)
        args << QStringLiteral("--demo-payments");
    args << extraArgs;
    m_process.setProgram(serverBinary());
    m_process.setArguments(args);
    // The log goes to a file: a pipe nobody drains would fill and stall the server.
    m_process.setStandardErrorFile(m_logFile, QIODevice::Append);
    // Ends with the test process, a crash included.
    tieToTestProcess(m_process);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Requiring /ssr after the digits prevents a port cut short by a partial read: output that
    // ends in ":51" does not match until the rest of 51234 and the path have arrived.
    const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/ssr"));
    // Leaves the loop as soon as the server exits, for example over a bad option, and the log then
    // shows why.
    while (timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_port = static_cast<quint16>(m.captured(1).toUInt());
            return true;
        }
    }
    qWarning().noquote() << "server did not start:" << log();
    return false;
}

bool ServerProcess::stop()
{
    // A server that has already ended is judged by how it ended, so stop() can be called again, as
    // the destructor does. One that was never started counts as ended in order.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        // Killing is the last resort after 5 seconds, and returns false whatever the exit code.
        m_process.kill();
        m_process.waitForFinished(2000);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString ServerProcess::log()
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int ServerProcess::runTool(const QStringList &args, const QByteArray &input, QByteArray *output,
                           QByteArray *errors) const
{
    QProcess tool;
    // Uses the same folder and database as the server, so the tool's changes show up there.
    QStringList all{QStringLiteral("--data"), m_dir.path()};
    if (!m_databaseUrl.isEmpty())
        all << QStringLiteral("--database") << m_databaseUrl;
    all << args;
    tieToTestProcess(tool);
    tool.start(serverBinary(), all);
    if (!tool.waitForStarted(5000))
        return -1;
    tool.write(input);
    // Closing the channel gives the tool an end of input; one that reads to the end would
    // otherwise hang until the timeout.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000))
        return -1;
    if (output)
        *output = tool.readAllStandardOutput();
    if (errors)
        *errors = tool.readAllStandardError();
    // A crash gives -1, like a failed start or a run of more than 30 seconds; in those last two
    // cases output and errors stay untouched.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

QSqlDatabase ServerProcess::database()
{
    // The connection is opened on first use and found again by its name afterwards.
    if (!QSqlDatabase::contains(m_connection) && !m_databaseUrl.isEmpty()) {
        const QUrl url(m_databaseUrl);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        // The URL's path starts with a slash, so "/yundo_4711_1" becomes "yundo_4711_1".
        db.setDatabaseName(url.path().mid(1));
        db.open();
    }
    // Reached without a connection only when the URL is empty, since the block above has
    // registered one otherwise.
    if (!QSqlDatabase::contains(m_connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(QDir(m_dir.path()).filePath(QStringLiteral("server.sqlite")));
        // The server writes to the same file, so a locked database is retried for up to 5 seconds
        // before a statement fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
    }
    return QSqlDatabase::database(m_connection);
}

namespace {

bool runTestSql(QSqlQuery &q, const QString &statement, const QVariantList &values, std::source_location where)
{
    bool ok = q.prepare(statement);
    for (const QVariant &v : values)
        q.addBindValue(v);
    // Runs only what was prepared, so lastError() below still describes the first failure.
    ok = ok && q.exec();
    if (!ok) {
        const QByteArray message = "test SQL failed: " + q.lastError().text().toUtf8() + " in: " + statement.toUtf8();
        // Reports the place passed down by sql() or sqlValue(), whose default argument is
        // evaluated at their caller, so the failure points at the test's own line.
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
    }
    return ok;
}

} // namespace

bool ServerProcess::sql(const QString &statement, const QVariantList &values, std::source_location where)
{
    QSqlQuery q(database());
    return runTestSql(q, statement, values, where);
}

QVariant ServerProcess::sqlValue(const QString &statement, const QVariantList &values, std::source_location where)
{
    QSqlQuery q(database());
    // Only the first column of the first row is returned. A failed statement also gives a null
    // value, but has marked the test as failed.
    if (runTestSql(q, statement, values, where) && q.next())
        return q.value(0);
    return {};
}

QStringList ServerProcess::mailsTo(const QString &address) const
{
    QStringList mails;
    QDir outbox(QDir(m_dir.path()).filePath(QStringLiteral("outbox")));
    // Oldest first holds as long as the outbox's file names sort in the order of writing.
    for (const QString &name : outbox.entryList(QDir::Files, QDir::Name)) {
        QFile file(outbox.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        if (text.startsWith(QStringLiteral("To: ") + address + QLatin1Char('\n'), Qt::CaseInsensitive))
            mails.append(text);
    }
    return mails;
}

QString ServerProcess::lastCodeFor(const QString &address) const
{
    const QStringList mails = mailsTo(address);
    if (mails.isEmpty())
        return {};
    // Looks at the newest mail alone: when it has no line made up of "Code: " and digits, the
    // result is empty, even if an older mail had one.
    const auto m = QRegularExpression(QStringLiteral("(?m)^Code: (\\d+)$")).match(mails.last());
    return m.captured(1);
}

HttpResult ServerProcess::get(const QByteArray &path, const QString &token, const QHostAddress &from) const
{
    // The headers present the request as coming from a macOS client, the same as in post(). The
    // token header is left out when the token is empty, which makes a request without a login.
    Headers headers{{"version", "1.0.3"}, {"client", "macos"}, {"os", "macos"}, {"fromClient", "macos"}};
    if (!token.isEmpty())
        headers.append({"token", token.toUtf8()});
    return httpRequest(m_port, "GET", "/ssr" + path, {}, headers, from);
}

HttpResult ServerProcess::post(const QByteArray &path, const QJsonObject &body, const QString &token,
                               const QHostAddress &from) const
{
    Headers headers{{"version", "1.0.3"}, {"client", "macos"}, {"os", "macos"}, {"fromClient", "macos"}};
    if (!token.isEmpty())
        headers.append({"token", token.toUtf8()});
    // The caller gives the path without /ssr. An empty object is still sent as "{}", so the body
    // is never empty.
    return httpRequest(m_port, "POST", "/ssr" + path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers,
                       from);
}
