// Load on the backend: requests per second and p50/p99 latency of the lines
// request at concurrency 1, 10 and 50, alone and while logins run, on SQLite
// and on a throw-away PostgreSQL server. Each figure is printed with its ratio
// to the same concurrency without logins.
//
//   bench_server_load [SECONDS_PER_RUN] [sqlite|postgresql ...]
//
// With "targets" first, it measures instead the backend's figures against
// their targets, each in the same run, all under wrk with 50 connections:
// the version against nginx serving a static copy of the same reply, the
// line list against that, the version's p99 in five runs, the line list while
// logins run, and the line list on PostgreSQL reached through a relay that
// holds each chunk half a millisecond each way (bench_delay_relay), with the
// round trip it adds measured on its own. Exit status 1 when one is missed.
//
//   bench_server_load targets [SECONDS_PER_RUN]
#include "ServerHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Latencies are in milliseconds and describe the lines request alone. A run that got no reply
// leaves every field at zero, which the printing code tests before it divides.
struct Figures {
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    double loginsPerSecond = 0; // logins answered 200 meanwhile
};

// Keeps one request in flight on each of its connections, as fast as replies come back.
class Load : public QObject
{
public:
    // Only starts the connections: nothing is sent until an event loop runs. From then on each
    // socket drives itself, since connected sends the first request and each complete reply sends
    // the next, so the load slows down when the server does.
    Load(quint16 port, QByteArray request, int connections) : m_request(std::move(request))
    {
        for (int i = 0; i < connections; ++i) {
            auto *socket = new QTcpSocket(this);
            // The buffer and the timer are not QObjects, so the socket's destroyed signal frees
            // them. That handler has no separate context object on purpose: one tied to this would
            // be disconnected before QObject deletes its child sockets, and both would leak.
            auto *buffer = new QByteArray;
            auto *timer = new QElapsedTimer;
            connect(socket, &QObject::destroyed, [buffer, timer] {
                delete buffer;
                delete timer;
            });
            connect(socket, &QTcpSocket::connected, this, [this, socket, timer] { send(socket, timer); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, timer] {
                *buffer += socket->readAll();
                // A reply may arrive in pieces, so bytes gather in the buffer and the handler
                // returns until the blank line that ends the headers is there.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // The search is on a lower-case copy because header names ignore case; offsets are
                // the same in both. 15 is the length of "content-length:", so from
                // "Content-Length: 27" the slice is " 27", trimmed to 27.
                const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
                const qint64 length = buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15)
                                          .trimmed()
                                          .toLongLong();
                // The 4 is the blank line's own bytes. With headers ending at 120 and a length of
                // 300, the reply is whole at 424 bytes; before that the next readyRead tries
                // again.
                if (buffer->size() < end + 4 + length)
                    return;
                // Success is read from the JSON body, not from the HTTP status line, and needs the
                // compact spelling without a space after the colon.
                const bool ok = buffer->mid(end + 4, length).contains("\"statusCode\":200");
                buffer->remove(0, end + 4 + length);
                // Replies during the warm-up keep the connections busy but are not counted. Each
                // later reply gives a latency, whatever its status; only m_ok tells the successful
                // ones apart.
                if (m_measuring) {
                    m_latenciesUs.append(timer->nsecsElapsed() / 1000);
                    m_ok += ok;
                }
                // Comes after the latency is taken, because sending restarts the same timer.
                send(socket, timer);
            });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    }

    // Changes only what is recorded; the requests go on either way.
    void measure(bool on) { m_measuring = on; }
    QList<qint64> latencies() const { return m_latenciesUs; }
    qint64 okReplies() const { return m_ok; }

private:
    void send(QTcpSocket *socket, QElapsedTimer *timer)
    {
        // Started before the write, so the latency includes handing the request to the socket. One
        // timer per socket is enough because a connection has one request outstanding.
        timer->start();
        socket->write(m_request);
    }

    QByteArray m_request;
    bool m_measuring = false;
    QList<qint64> m_latenciesUs;
    qint64 m_ok = 0;
};

// An empty login request means a run without logins. Both loads share this thread and its event
// loop, and both end with the function, so no connection carries over into the next run.
Figures run(quint16 port, const QByteArray &lines, int concurrency, const QByteArray &login, int seconds)
{
    Load bystanders(port, lines, concurrency);
    std::unique_ptr<Load> logins;
    if (!login.isEmpty())
        logins = std::make_unique<Load>(port, login, 8);
    QEventLoop loop;
    // Leaves the first 300 ms out, while connections are made and the first replies come in. Both
    // timers count from now: with 3 seconds, measuring starts at 300 ms and the loop quits at 3300
    // ms, which leaves the full 3 seconds to divide by.
    QTimer::singleShot(300, &loop, [&] { // warm-up
        bystanders.measure(true);
        if (logins)
            logins->measure(true);
    });
    QTimer::singleShot(300 + seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    QList<qint64> latencies = bystanders.latencies();
    // The percentiles below are positions in the sorted list: of 1000 latencies, p50 is the one at
    // index 500 and p99 the one at index 990. Dividing by 1000.0 turns microseconds into
    // milliseconds.
    std::sort(latencies.begin(), latencies.end());
    Figures figures;
    if (latencies.isEmpty())
        return figures;
    figures.perSecond = double(latencies.size()) / seconds;
    figures.p50 = latencies[latencies.size() / 2] / 1000.0;
    figures.p99 = latencies[std::min<qsizetype>(latencies.size() - 1, latencies.size() * 99 / 100)] / 1000.0;
    // Unlike perSecond, which counts every reply, this counts only logins that succeeded, so
    // refused ones do not pass for login work.
    if (logins)
        figures.loginsPerSecond = double(logins->okReplies()) / seconds;
    return figures;
}

// Builds the raw bytes that Load writes as they are. The length is that of the UTF-8 JSON in
// bytes, and HTTP/1.1 without a Connection header keeps the connection open for the next request.
QByteArray post(const QByteArray &path, const QJsonObject &body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// Returns 1 only when the server or the login fails. The figures themselves have no target here,
// so slow ones still give 0.
int benchmark(const QString &store, int seconds, QTextStream &out)
{
    // The store is chosen through the environment, so this has to come before the server object is
    // made and started.
    qputenv("YUNDO_TEST_DATABASE", store.toUtf8());
    ServerProcess server;
    if (!server.start()) {
        out << store << ": the server did not start\n";
        return 1;
    }
    const QString email = QStringLiteral("bench@example.com");
    const QString password = QStringLiteral("bench-password");
    // The account has to exist before the login below, whose token every lines request then
    // carries.
    server.runTool({QStringLiteral("--add-user"), email}, password.toUtf8() + '\n');
    const QString token = server.post("/ssr-user/login", {{"email", email}, {"passWord", password}}).data().toString();
    if (token.isEmpty()) {
        out << store << ": no login\n";
        return 1;
    }
    // Written out by hand, with the /ssr prefix that the harness's post above is called without.
    // The empty line ends the request, which has no body.
    const QByteArray lines = "GET /ssr/ssr-line/lines HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + token.toLatin1() + "\r\n\r\n";
    const QByteArray login = post("/ssr/ssr-user/login", {{"email", email}, {"passWord", password}});

    for (int concurrency : {1, 10, 50}) {
        // Measured first, as the base of both rows' ratios. The row "alone" therefore shows x1.00,
        // and 1500 req/s with logins against 2000 alone shows x0.75.
        const Figures alone = run(server.port(), lines, concurrency, {}, seconds);
        const Figures loaded = run(server.port(), lines, concurrency, login, seconds);
        // A field width applies to each item written after it, so it goes back to 0 before the
        // long text. A base of zero prints the ratio as 0 instead of dividing by it.
        const auto row = [&](const char *mode, const Figures &f) {
            out << qSetFieldWidth(11) << Qt::left << store << qSetFieldWidth(5) << concurrency << qSetFieldWidth(14)
                << mode << qSetFieldWidth(0) << Qt::right
                << QStringLiteral("%1 req/s (x%2)  p50 %3 ms (x%4)  p99 %5 ms (x%6)%7\n")
                       .arg(f.perSecond, 8, 'f', 0)
                       .arg(alone.perSecond > 0 ? f.perSecond / alone.perSecond : 0, 0, 'f', 2)
                       .arg(f.p50, 7, 'f', 2)
                       .arg(alone.p50 > 0 ? f.p50 / alone.p50 : 0, 0, 'f', 2)
                       .arg(f.p99, 7, 'f', 2)
                       .arg(alone.p99 > 0 ? f.p99 / alone.p99 : 0, 0, 'f', 2)
                       .arg(f.loginsPerSecond > 0 ? QStringLiteral("  logins %1/s").arg(f.loginsPerSecond, 0, 'f', 1)
                                                  : QString());
        };
        row("alone", alone);
        row("with logins", loaded);
        out.flush();
    }
    return 0;
}

// --- targets -------------------------------------------------------------

struct Wrk {
    // Both stay zero when wrk did not run or its output had no such line.
    double perSecond = 0;
    double p99Ms = 0;
};

// Used by every run that goes through wrk(); the login bursts pass their own, smaller number.
constexpr int kConnections = 50;

// Shared by wrk(), which waits for its run, and by targets(), which starts the logins in the
// background. The URL goes last, after the options.
QStringList wrkArguments(const QString &url, int seconds, const QStringList &headers, const QString &script,
                         int connections)
{
    // One load thread: the machine's other core is the server's.
    QStringList args{QStringLiteral("-t1"), QStringLiteral("-c%1").arg(connections),
                     QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency")};
    for (const QString &header : headers)
        args << QStringLiteral("-H") << header;
    if (!script.isEmpty())
        args << QStringLiteral("-s") << script;
    return args << url;
}

// Blocks until wrk ends, then takes the figures from its printed text.
Wrk wrk(const QString &url, int seconds, const QStringList &headers = {})
{
    QProcess process;
    process.start(QStringLiteral("wrk"), wrkArguments(url, seconds, headers, {}, kConnections));
    // The 30 seconds on top allow for wrk's start and end: a 5-second run may take up to 35.
    process.waitForFinished((seconds + 30) * 1000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    Wrk figures;
    figures.perSecond = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out).captured(1).toDouble();
    const auto p99 = QRegularExpression(QStringLiteral("\\s99%\\s+([0-9.]+)(us|ms|s)")).match(out);
    // wrk picks the unit by size, so the value is brought to milliseconds: 850us becomes 0.85 and
    // 1.20s becomes 1200.
    const double scale = p99.captured(2) == QLatin1String("us") ? 0.001 : p99.captured(2) == QLatin1String("s") ? 1000 : 1;
    figures.p99Ms = p99.captured(1).toDouble() * scale;
    // Error replies count in wrk's rate, so a high figure could hide them. The whole output goes
    // to stderr then, and the figures are returned all the same.
    if (out.contains(QLatin1String("Non-2xx")) || figures.perSecond == 0)
        QTextStream(stderr) << "wrk " << url << ":\n" << out << process.readAllStandardError();
    return figures;
}

// Port 0 lets the kernel pick. The probe closes on return, which frees the number for nginx to
// bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// nginx serving the bytes of a reply as a file, with one worker like the
// server's one event loop, and its access log like the server's log.
class StaticCopy
{
public:
    bool start(const QByteArray &path, const QByteArray &body)
    {
        // The file's place under the root mirrors the URL: "/ssr/app/version" gives "/ssr/app",
        // and mid(1) makes it "ssr/app". With its leading slash the path would be absolute and lie
        // outside the temporary directory.
        QDir(m_dir.path()).mkpath(QString::fromUtf8(path).section(QLatin1Char('/'), 0, -2).mid(1));
        QFile file(m_dir.path() + QString::fromUtf8(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            return false;
        file.close();
        m_port = freePort();
        // "daemon off" keeps nginx the direct child of m_nginx, so that the destructor can end it.
        // "user root" matters when run as root: the workers would otherwise change to a user who
        // cannot enter the private temporary directory. The file has no extension, so default_type
        // gives the reply its content type.
        const QString conf = QStringLiteral(
            "user root; worker_processes 1; daemon off; pid %1/nginx.pid; error_log %1/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http { access_log %1/access.log; server { listen 127.0.0.1:%2; root %1;\n"
            "  location / { default_type \"application/json; charset=utf-8\"; } } }\n")
                                 .arg(m_dir.path())
                                 .arg(m_port);
        QFile confFile(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf.toUtf8()) < 0)
            return false;
        confFile.close();
        m_nginx.start(QStringLiteral("nginx"), {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"),
                                                confFile.fileName(), QStringLiteral("-e"),
                                                m_dir.filePath(QStringLiteral("error.log"))});
        QElapsedTimer waited;
        waited.start();
        // nginx does not say when it is ready, so the file itself is requested every 50 ms for up
        // to 5 seconds. A 200 also proves that the path maps to the file.
        while (waited.elapsed() < 5000) {
            if (httpRequest(m_port, "GET", path, {}, {}, QHostAddress::LocalHost).httpStatus == 200)
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~StaticCopy()
    {
        // Waits for nginx to end before the members go, since m_dir then deletes the directory
        // that holds its logs.
        m_nginx.terminate();
        m_nginx.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
};

// The relay that holds each chunk delayUs each way (bench_delay_relay).
class DelayRelay
{
public:
    ~DelayRelay() { stop(); }
    bool start(quint16 targetPort, int delayUs)
    {
        m_relay.start(QStringLiteral(YUNDO_DELAY_RELAY), {QString::number(targetPort), QString::number(delayUs)});
        // The relay prints its port once it is listening, so this line also tells that it can be
        // connected to.
        if (!m_relay.waitForReadyRead(5000))
            return false;
        m_port = quint16(QString::fromUtf8(m_relay.readLine()).trimmed().toUInt());
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    // Ends the relay; what it says of its timing.
    QString stop()
    {
        // Makes a second call harmless: the destructor calls this again after remoteLineList has
        // already stopped the relay for its report.
        if (m_relay.state() == QProcess::NotRunning)
            return {};
        // The relay writes its report when it gets SIGTERM, so kill is only the fallback and gives
        // no report.
        m_relay.terminate();
        if (!m_relay.waitForFinished(3000)) {
            m_relay.kill();
            m_relay.waitForFinished(3000);
        }
        return QString::fromUtf8(m_relay.readAllStandardError()).trimmed();
    }

private:
    QProcess m_relay;
    quint16 m_port = 0;
};

// Mean time of one "SELECT 1" round trip on a connection to the cluster at port, in ms.
double selectOneMs(const QString &databaseUrl, quint16 port, int count)
{
    const QUrl url(databaseUrl);
    // Named by port, so the direct and the relayed connection do not replace each other.
    const QString name = QStringLiteral("round-trips-%1").arg(port);
    double ms = 0;
    {
        // The inner block ends the life of db and its query before removeDatabase, which needs the
        // connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT 1")); // the connection's first statement sets it up
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < count; ++i)
                q.exec(QStringLiteral("SELECT 1"));
            // Nanoseconds to milliseconds, then per statement: 1.1e9 ns over 1000 statements is
            // 1.1 ms. If the connection did not open, the result stays 0.
            ms = timer.nsecsElapsed() / 1e6 / count;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ms;
}

// The server on a PostgreSQL database reached through a relay.
class RelayedServer
{
public:
    ~RelayedServer()
    {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    bool start(const QString &databaseUrl, quint16 relayPort, const QStringList &options)
    {
        QUrl url(databaseUrl);
        // Only the port changes, so the server uses the same database and user but each statement
        // passes through the relay.
        url.setPort(relayPort);
        // A file, because nothing reads this process's pipes while wrk runs: a full pipe would
        // block the server on its own log.
        m_server.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
        m_server.start(serverBinary(), QStringList{QStringLiteral("--data"), m_dir.path(), QStringLiteral("--port"),
                                                   QStringLiteral("0"), QStringLiteral("--database"), url.toString()}
                                           + options);
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/ssr"));
        QElapsedTimer waited;
        waited.start();
        // Port 0 leaves the choice to the server, so the number comes from its start-up line.
        // Output is gathered because that line can arrive in pieces, and the loop ends early if
        // the process exits.
        while (waited.elapsed() < 15000 && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(200);
            out += m_server.readAllStandardOutput();
            if (const auto m = listening.match(QString::fromUtf8(out)); m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        return false;
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
};

QString loginToken(quint16 port, const QString &email, const QString &password)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"passWord", password}}).toJson(QJsonDocument::Compact);
    return httpRequest(port, "POST", "/ssr/ssr-user/login", body, {{"Content-Type", "application/json"}},
                       QHostAddress::LocalHost)
        .data()
        .toString();
}

struct Remote {
    Wrk lines;
    double directMs = 0;  // a SELECT 1 round trip straight to the cluster
    double relayedMs = 0; // the same through the relay
    QString relayTiming;  // how late the relay sent, over the round trips and the load
};

// The line list of a server whose PostgreSQL is 2 x delayUs away, with the
// round trip the relay adds, measured before the load.
Remote remoteLineList(const QString &email, const QString &password, int delayUs, const QStringList &options,
                      int seconds)
{
    // This server sets up the database and the user; the load goes to a second one, started below
    // on the same database through the relay.
    const std::unique_ptr<ServerProcess> pg = ServerProcess::onPostgres();
    if (!pg || !pg->start())
        return {};
    pg->runTool({QStringLiteral("--add-user"), email}, password.toUtf8() + '\n');
    const quint16 clusterPort = PostgresCluster::shared()->port();
    DelayRelay relay;
    if (!relay.start(clusterPort, delayUs))
        return {};
    Remote remote;
    // Both means are taken before the relayed server starts, so its statements do not disturb
    // them. With 500 µs each way the second should be about 1 ms higher.
    remote.directMs = selectOneMs(pg->databaseUrl(), clusterPort, 1000);
    remote.relayedMs = selectOneMs(pg->databaseUrl(), relay.port(), 1000);
    RelayedServer relayed;
    // The round trips already measured are kept; the line figures stay zero, and the target row
    // shows that as missed.
    if (!relayed.start(pg->databaseUrl(), relay.port(), options))
        return remote;
    const QString token = loginToken(relayed.port(), email, password);
    remote.lines = wrk(QStringLiteral("http://127.0.0.1:%1/ssr/ssr-line/lines").arg(relayed.port()), seconds,
                       {QStringLiteral("token: ") + token});
    // Stopped only after the load, so that the report covers it too.
    remote.relayTiming = relay.stop();
    return remote;
}

int targets(int seconds, QTextStream &out)
{
    const QString email = QStringLiteral("bench@example.com");
    const QString password = QStringLiteral("bench-password");
    qputenv("YUNDO_TEST_DATABASE", "sqlite");
    ServerProcess server;
    // The comma operator prints the message, then returns 1.
    if (!server.start())
        return out << "the server did not start\n", 1;
    server.runTool({QStringLiteral("--add-user"), email}, password.toUtf8() + '\n');
    const QString token = loginToken(server.port(), email, password);
    // The body of this reply becomes nginx's file, so both servers send the same content.
    const HttpResult version = httpRequest(server.port(), "GET", "/ssr/app/version", {}, {}, QHostAddress::LocalHost);
    StaticCopy nginx;
    if (token.isEmpty() || version.code() != 200 || !nginx.start("/ssr/app/version", version.body))
        return out << "no login, version or nginx\n", 1;

    const QString base = QStringLiteral("http://127.0.0.1:%1/ssr").arg(server.port());
    const QStringList tokenHeader{QStringLiteral("token: ") + token};
    // The divisor of the first two rows. The runs follow one another, so nginx and the server do
    // not compete for the processor.
    const Wrk floor = wrk(QStringLiteral("http://127.0.0.1:%1/ssr/app/version").arg(nginx.port()), seconds);
    QList<Wrk> versions;
    for (int i = 0; i < 5; ++i)
        versions << wrk(base + QStringLiteral("/app/version"), seconds);
    const Wrk lines = wrk(base + QStringLiteral("/ssr-line/lines"), seconds, tokenHeader);

    // Logins in bursts beside the line list: four connections logging in.
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("login.lua"));
    QFile lua(script);
    if (lua.open(QIODevice::WriteOnly)) {
        lua.write(QStringLiteral("wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"application/json\"\n"
                                 "wrk.body = '{\"email\":\"%1\",\"passWord\":\"%2\"}'\n")
                      .arg(email, password)
                      .toUtf8());
        lua.close();
    }
    QProcess logins;
    // Runs 2 seconds longer and starts 1 second earlier than the line list, to cover it on both
    // sides: with 5 seconds, logins run from 0 to 7 and the line list from about 1 to 6.
    logins.start(QStringLiteral("wrk"), wrkArguments(base + QStringLiteral("/ssr-user/login"), seconds + 2, {}, script, 4));
    QThread::msleep(1000);
    const Wrk linesWithLogins = wrk(base + QStringLiteral("/ssr-line/lines"), seconds, tokenHeader);
    // Waits for the logins to end, so that their output is complete and the PostgreSQL run below
    // has the machine to itself.
    logins.waitForFinished((seconds + 30) * 1000);
    const double loginsPerSecond = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)"))
                                       .match(QString::fromUtf8(logins.readAllStandardOutput()))
                                       .captured(1)
                                       .toDouble();

    // PostgreSQL a millisecond's round trip away.
    const Remote remote = remoteLineList(email, password, 500, {}, seconds);
    const Wrk &remoteLines = remote.lines;

    QList<double> p99s;
    double versionRate = 0;
    for (const Wrk &run : versions) {
        p99s << run.p99Ms;
        versionRate += run.perSecond / versions.size();
    }
    bool allMet = true;
    // Prints one row and folds its result into allMet, so the exit status covers every row. With
    // higher set the target is a minimum, otherwise a maximum.
    const auto row = [&](const QString &measure, const QString &figure, double ratio, double target, bool higher) {
        const bool met = higher ? ratio >= target : ratio <= target;
        allMet = allMet && met;
        out << qSetFieldWidth(44) << Qt::left << measure << qSetFieldWidth(28) << figure << qSetFieldWidth(0)
            << QStringLiteral("%1 (target %2 %3)  %4\n")
                   .arg(ratio, 0, 'f', 2)
                   .arg(higher ? QStringLiteral(">=") : QStringLiteral("<="))
                   .arg(target)
                   .arg(met ? QStringLiteral("ok") : QStringLiteral("MISSED"));
    };
    out << "wrk, " << kConnections << " connections, " << seconds << " s per run; nginx static copy "
        << QString::number(floor.perSecond, 'f', 0) << " req/s\n";
    out << QStringLiteral("PostgreSQL round trip (SELECT 1, mean of 1000): %1 ms direct, %2 ms through the relay,"
                          " %3 ms added\n")
               .arg(remote.directMs, 0, 'f', 3)
               .arg(remote.relayedMs, 0, 'f', 3)
               .arg(remote.relayedMs - remote.directMs, 0, 'f', 3)
        << remote.relayTiming << "\n";
    // The mean rate of the five runs is compared: with nginx at 30000 req/s, 18000 meets the 0.6.
    row(QStringLiteral("/ssr/app/version vs nginx (x)"),
        QStringLiteral("%1 req/s").arg(versionRate, 0, 'f', 0), versionRate / floor.perSecond, 0.6, true);
    row(QStringLiteral("line list vs nginx (x)"), QStringLiteral("%1 req/s").arg(lines.perSecond, 0, 'f', 0),
        lines.perSecond / floor.perSecond, 0.4, true);
    QStringList shown;
    for (double p99 : std::as_const(p99s))
        shown << QString::number(p99, 'f', 1);
    // Here the value compared is the time itself, not a ratio. The slowest run decides, so one run
    // above 20 ms misses the target even if the other four are fast.
    row(QStringLiteral("/ssr/app/version p99, worst of five (ms)"), shown.join(QLatin1Char(' ')),
        *std::max_element(p99s.cbegin(), p99s.cend()), 20, false);
    row(QStringLiteral("line list with login bursts vs alone (x)"),
        QStringLiteral("%1 req/s, %2 logins/s").arg(linesWithLogins.perSecond, 0, 'f', 0).arg(loginsPerSecond, 0, 'f', 0),
        linesWithLogins.perSecond / lines.perSecond, 0.8, true);
    // Both this row and the one before divide by the undisturbed SQLite line list, not by nginx.
    row(QStringLiteral("line list, PostgreSQL +1 ms vs SQLite (x)"),
        QStringLiteral("%1 req/s").arg(remoteLines.perSecond, 0, 'f', 0), remoteLines.perSecond / lines.perSecond, 0.5,
        true);
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 3;
    // A word such as "sqlite" converts to 0 and stays in the list as a store; "5 sqlite" takes the
    // 5 and leaves the store.
    if (!args.isEmpty() && args.first().toInt() > 0)
        seconds = args.takeFirst().toInt();
    if (args.isEmpty())
        args = {QStringLiteral("sqlite"), QStringLiteral("postgresql")};

    QTextStream out(stdout);
    // The duration follows the word here, as in "targets 10". When it is absent, value(1) gives an
    // empty string, which converts to 0, and 5 seconds apply.
    if (!args.isEmpty() && args.first() == QLatin1String("targets"))
        return targets(args.value(1).toInt() > 0 ? args.value(1).toInt() : 5, out);
    out << "lines request, " << seconds << " s per run; ratios are to the same concurrency without logins\n";
    out << "store      conc mode\n";
    // Collects the results, so a store that fails does not keep the next from being measured but
    // still makes the exit status 1.
    int status = 0;
    for (const QString &store : std::as_const(args))
        status |= benchmark(store, seconds, out);
    return status;
}
