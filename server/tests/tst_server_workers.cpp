// Database work off the event loop: a slow statement holds up only its own
// request; tokens checked together each answer their own request; kept catalog
// replies follow every change, whoever makes it; several servers share one port. The slow statement is a real PostgreSQL one
// (pg_sleep in a trigger), so its cases run on the suite's throw-away cluster.
#include "RawSockets.h"
#include "ServerHarness.h"

#include <QElapsedTimer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// How long the slow statement sleeps, and what "answered at once" allows on
// a loaded machine: far below the sleep, far above a quiet reply.
constexpr int kSleepSeconds = 6;
constexpr qint64 kPromptMs = 150;
// A login hashes its password first, which takes its own time.
constexpr qint64 kPromptLoginMs = 1500;
// Servers notice a change to the catalog within this time.
constexpr int kSeenWithinMs = 1000;

QByteArray loginBody(const QString &email, const QString &password)
{
    return QStringLiteral(R"({"email":"%1","passWord":"%2","deviceId":"test-device"})").arg(email, password).toUtf8();
}

QString login(ServerProcess &server, const QString &email, const QString &password)
{
    return httpRequest(server.port(), "POST", "/ssr/ssr-user/login", loginBody(email, password)).data().toString();
}

QStringList lineNames(ServerProcess &server, const QString &token)
{
    QStringList names;
    for (const QJsonValue &line : server.get("/ssr-line/lines", token).data().toArray())
        names << line.toObject().value(QStringLiteral("lineName")).toString();
    return names;
}

QStringList packageNames(ServerProcess &server)
{
    QStringList names;
    for (const QJsonValue &package : server.get("/ssr-pay-order/goodList").data().toArray())
        names << package.toObject().value(QStringLiteral("name")).toString();
    return names;
}

QString version(ServerProcess &server)
{
    return server.get("/app/version").data().toObject().value(QStringLiteral("version")).toString();
}

// Sends slow@example.com's login (password pw-1234) with its token's insert
// made to sleep `seconds` in a trigger; returns once the statement sleeps,
// with the connection the reply will come on, or null.
std::unique_ptr<QTcpSocket> startSlowLogin(ServerProcess &server, int seconds)
{
    const qint64 slowId =
        server.sqlValue(QStringLiteral("SELECT id FROM users WHERE email_key = 'slow@example.com'")).toLongLong();
    // Schema statements cannot be prepared: run as they are.
    QSqlQuery schema(server.database());
    if (!schema.exec(QStringLiteral("CREATE FUNCTION slow_token() RETURNS trigger AS $$ BEGIN"
                                    " IF NEW.user_id = %1 THEN PERFORM pg_sleep(%2); END IF; RETURN NEW;"
                                    " END $$ LANGUAGE plpgsql")
                         .arg(slowId)
                         .arg(seconds))
        || !schema.exec(QStringLiteral("CREATE TRIGGER slow_token BEFORE INSERT ON tokens"
                                       " FOR EACH ROW EXECUTE FUNCTION slow_token()"))) {
        qWarning().noquote() << schema.lastError().text();
        return nullptr;
    }
    const QByteArray body = loginBody(QStringLiteral("slow@example.com"), QStringLiteral("pw-1234"));
    std::unique_ptr<QTcpSocket> slow = openConnection(
        server.port(), "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QElapsedTimer waited;
    waited.start();
    while (slow && waited.elapsed() < 5000) {
        if (server.sqlValue(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"))
                .toInt() == 1)
            return slow;
        QTest::qWait(20);
    }
    return nullptr;
}

// Reads from the connection until it holds `count` replies or the time runs out.
QByteArray readReplies(QTcpSocket &socket, int count, int withinMs)
{
    QByteArray replies;
    QElapsedTimer timer;
    timer.start();
    while (replies.count("HTTP/1.1 ") < count && timer.elapsed() < withinMs) {
        socket.waitForReadyRead(50);
        replies += socket.readAll();
    }
    return replies;
}

} // namespace

class TestServerWorkers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // While one account's login sits in a statement that sleeps, the version
    // and another account's login are answered at once, and the slow login
    // still ends well.
    void slowStatementHoldsUpOnlyItsRequest()
    {
        const std::unique_ptr<ServerProcess> server = ServerProcess::onPostgres();
        if (!server)
            QSKIP("no PostgreSQL cluster here");
        QVERIFY(server->start());
        for (const char *email : {"slow@example.com", "quick@example.com"})
            QCOMPARE(server->runTool({QStringLiteral("--add-user"), QString::fromLatin1(email)}, "pw-1234\n"), 0);
        const std::unique_ptr<QTcpSocket> slow = startSlowLogin(*server, kSleepSeconds);
        QVERIFY(slow);
        QElapsedTimer sleeping;
        sleeping.start();

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(server->get("/app/version").code(), 200);
        const qint64 versionMs = timer.restart();
        QVERIFY2(versionMs < kPromptMs, qPrintable(QString::number(versionMs)));
        QVERIFY(!login(*server, QStringLiteral("quick@example.com"), QStringLiteral("pw-1234")).isEmpty());
        const qint64 loginMs = timer.elapsed();
        QVERIFY2(loginMs < kPromptLoginMs, qPrintable(QString::number(loginMs)));

        // Both were answered while the slow statement still slept.
        QVERIFY(sleeping.elapsed() < kSleepSeconds * 1000);
        QVERIFY(slow->bytesAvailable() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(slow->bytesAvailable() > 0, (kSleepSeconds + 5) * 1000);
        QVERIFY(slow->readAll().contains("\"statusCode\":200"));
    }

    // The log is written a batch of lines at a time, yet it holds each
    // request by the time the request's reply is out, with many asked at once
    // on many connections.
    void everyRequestIsLoggedByItsReply()
    {
        ServerProcess server;
        QVERIFY(server.start());
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("logged@example.com")}, "pw-1234\n"), 0);
        const QString token = login(server, QStringLiteral("logged@example.com"), QStringLiteral("pw-1234"));
        QVERIFY(!token.isEmpty());
        const QByteArray lines = "GET /ssr/ssr-line/lines HTTP/1.1\r\nHost: x\r\ntoken: " + token.toLatin1() + "\r\n\r\n";
        const QByteArray version = "GET /ssr/app/version HTTP/1.1\r\nHost: x\r\n\r\n";
        constexpr int kConnections = 20;
        constexpr int kEach = 10; // of each request, sent ahead on every connection
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < kConnections; ++i) {
            sockets.push_back(openConnection(server.port(), (lines + version).repeated(kEach)));
            QVERIFY(sockets.back());
        }
        for (const std::unique_ptr<QTcpSocket> &socket : sockets)
            QCOMPARE(readReplies(*socket, 2 * kEach, 10000).count("HTTP/1.1 200 OK"), 2 * kEach);
        const QString log = server.log();
        QCOMPARE(log.count(QStringLiteral("GET /ssr/ssr-line/lines -> 200")), kConnections * kEach);
        QCOMPARE(log.count(QStringLiteral("GET /ssr/app/version -> 200")), kConnections * kEach);
    }

    // A request still at work when the server is told to stop finishes, and
    // its line reaches the log though its reply never goes out.
    void requestUnderWayAtStopIsLogged()
    {
        const std::unique_ptr<ServerProcess> server = ServerProcess::onPostgres();
        if (!server)
            QSKIP("no PostgreSQL cluster here");
        QVERIFY(server->start());
        QCOMPARE(server->runTool({QStringLiteral("--add-user"), QStringLiteral("slow@example.com")}, "pw-1234\n"), 0);
        const std::unique_ptr<QTcpSocket> slow = startSlowLogin(*server, 2);
        QVERIFY(slow);
        QVERIFY(!server->log().contains(QStringLiteral("POST /ssr/ssr-user/login")));
        server->stop(); // a clean stop: waits for the statement under way
        QVERIFY2(server->log().contains(QStringLiteral("POST /ssr/ssr-user/login -> 200")), qPrintable(server->log()));
    }

    // Told to stop while logins stream in, the server ends in order: the
    // hashes under way finish before the threads they report back to go.
    void stopDuringLoginsEndsInOrder()
    {
        ServerProcess server;
        QVERIFY(server.start());
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("streaming@example.com")}, "pw-1234\n"), 0);
        const QByteArray body = loginBody(QStringLiteral("streaming@example.com"), QStringLiteral("pw-1234"));
        const QByteArray request = "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const QString token = login(server, QStringLiteral("streaming@example.com"), QStringLiteral("pw-1234"));
        QVERIFY(!token.isEmpty());
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 4; ++i) {
            sockets.push_back(openConnection(server.port(), request.repeated(4)));
            QVERIFY(sockets.back());
        }
        // Requests beside them keep the heap churning, so that a result sent
        // to a freed thread context lands on reused memory.
        const QByteArray lines = "GET /ssr/ssr-line/lines HTTP/1.1\r\nHost: x\r\ntoken: " + token.toLatin1() + "\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> beside;
        for (int i = 0; i < 8; ++i) {
            beside.push_back(openConnection(server.port(), lines.repeated(2000)));
            QVERIFY(beside.back());
        }
        // Once one login is answered, the others are being hashed or wait for it.
        QVERIFY(readReplies(*sockets.front(), 1, 10000).contains("HTTP/1.1 200 OK"));
        QVERIFY2(server.stop(), qPrintable(server.log().right(1000)));
    }

    // Any writer's change to the catalog, even plain SQL, drops the kept
    // replies of every server on the database within a second.
    void keptRepliesFollowEveryChange_data()
    {
        QTest::addColumn<bool>("twoServers");
        QTest::newRow("one server, suite's database") << false;
        QTest::newRow("two servers, one PostgreSQL database") << true;
    }

    void keptRepliesFollowEveryChange()
    {
        QFETCH(bool, twoServers);
        std::unique_ptr<ServerProcess> first;
        std::unique_ptr<ServerProcess> second;
        if (twoServers) {
            first = ServerProcess::onPostgres();
            if (!first)
                QSKIP("no PostgreSQL cluster here");
            QVERIFY(first->start());
            second = ServerProcess::sharingDatabaseOf(*first);
            QVERIFY(second->start());
        } else {
            first = std::make_unique<ServerProcess>();
            QVERIFY(first->start());
        }
        QList<ServerProcess *> servers{first.get()};
        if (second)
            servers << second.get();
        QCOMPARE(first->runTool({QStringLiteral("--add-user"), QStringLiteral("lister@example.com")}, "pw-list\n"), 0);

        QList<QString> tokens;
        QStringList lines;
        QStringList packages;
        for (ServerProcess *server : servers) {
            tokens << login(*server, QStringLiteral("lister@example.com"), QStringLiteral("pw-list"));
            QVERIFY(!tokens.last().isEmpty());
            // Asked twice, so the reply is kept.
            lines = lineNames(*server, tokens.last());
            QCOMPARE(lineNames(*server, tokens.last()), lines);
            packages = packageNames(*server);
            QCOMPARE(packageNames(*server), packages);
            QCOMPARE(version(*server), version(*server));
        }
        QVERIFY(!lines.isEmpty() && !packages.isEmpty());

        // Changed behind every server's back, on the first server's database.
        QVERIFY(first->sql(QStringLiteral("UPDATE lines SET name = 'renamed' WHERE id = 1")));
        QVERIFY(first->sql(QStringLiteral("UPDATE packages SET name = 'renamed package' WHERE position = 1")));
        QVERIFY(first->sql(QStringLiteral("UPDATE app_version SET version = '9.9.9'")));
        for (qsizetype i = 0; i < servers.size(); ++i) {
            ServerProcess &server = *servers[i];
            QTRY_VERIFY_WITH_TIMEOUT(lineNames(server, tokens[i]).contains(QStringLiteral("renamed")), kSeenWithinMs);
            QTRY_VERIFY_WITH_TIMEOUT(packageNames(server).contains(QStringLiteral("renamed package")), kSeenWithinMs);
            QTRY_COMPARE_WITH_TIMEOUT(version(server), QStringLiteral("9.9.9"), kSeenWithinMs);
        }
    }

    // A busy server checks the tokens that wait in one statement: with one
    // database worker and every request sent at once, each still gets its
    // own account's answer, and a session ended just before (a new password
    // set) and a token of no session are refused, exactly as when asked alone.
    void tokensCheckedTogetherAnswerEachRequest_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }
    void tokensCheckedTogetherAnswerEachRequest()
    {
        QFETCH(bool, postgres);
        const std::unique_ptr<ServerProcess> server =
            postgres ? ServerProcess::onPostgres() : std::make_unique<ServerProcess>();
        if (!server)
            QSKIP("no PostgreSQL cluster here");
        QVERIFY(server->start({QStringLiteral("--database-workers"), QStringLiteral("1")}));
        QStringList tokens;
        for (int i = 0; i < 3; ++i) {
            const QString email = QStringLiteral("member%1@example.com").arg(i);
            QCOMPARE(server->runTool({QStringLiteral("--add-user"), email}, "pw-1234\n"), 0);
            // Due dates a day apart, so that each account's reply is its own.
            QVERIFY(server->sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email_key = ?"),
                                {QDateTime::currentSecsSinceEpoch() + (i + 1) * 86400, email}));
            tokens << login(*server, email, QStringLiteral("pw-1234"));
            QVERIFY(!tokens.last().isEmpty());
        }
        QCOMPARE(server->runTool({QStringLiteral("--add-user"), QStringLiteral("member2@example.com")}, "pw-5678\n"), 0);
        tokens << QString(64, QLatin1Char('a'));

        QList<QByteArray> requests;
        for (int round = 0; round < 4; ++round) {
            for (const QString &token : std::as_const(tokens)) {
                for (const char *path : {"/ssr/ssr-user/dueDateTime", "/ssr/ssr-line/lines"})
                    requests << "GET " + QByteArray(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\ntoken: "
                            + token.toLatin1() + "\r\n\r\n";
            }
        }
        const auto envelope = [](const QByteArray &reply) {
            return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
        };
        // Asked alone, one after another.
        QList<QJsonObject> alone;
        for (const QByteArray &request : std::as_const(requests)) {
            const std::unique_ptr<QTcpSocket> socket = openConnection(server->port(), request);
            QVERIFY(socket);
            alone << envelope(readToClose(socket.get(), 5000));
        }
        for (int i = 0; i < requests.size(); ++i) {
            const bool live = i % 8 < 4; // the first two tokens
            QCOMPARE(alone[i].value(QStringLiteral("statusCode")).toInt() == 200, live);
        }
        QVERIFY(alone[0].value(QStringLiteral("data")) != alone[2].value(QStringLiteral("data")));

        // All at once.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const QByteArray &request : std::as_const(requests)) {
            sockets.push_back(openConnection(server->port()));
            QVERIFY(sockets.back());
            sockets.back()->write(request);
            sockets.back()->flush();
        }
        for (int i = 0; i < requests.size(); ++i)
            QCOMPARE(envelope(readToClose(sockets[i].get(), 5000)), alone[i]);
    }

    // The token's statement stays prepared between requests on each worker:
    // a session ended from outside the server (another process, a new
    // password) is still refused by the very next request.
    void tokenEndedElsewhereIsRefusedAtOnce_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<bool>("newPassword"); // else the session's row is deleted
        QTest::newRow("sqlite, new password") << false << true;
        QTest::newRow("sqlite, session deleted") << false << false;
        QTest::newRow("postgresql, new password") << true << true;
    }
    void tokenEndedElsewhereIsRefusedAtOnce()
    {
        QFETCH(bool, postgres);
        QFETCH(bool, newPassword);
        const std::unique_ptr<ServerProcess> server =
            postgres ? ServerProcess::onPostgres() : std::make_unique<ServerProcess>();
        if (!server)
            QSKIP("no PostgreSQL cluster here");
        // One worker: every look-up runs on the connection that kept the statement.
        QVERIFY(server->start({QStringLiteral("--database-workers"), QStringLiteral("1")}));
        const QString email = QStringLiteral("ended@example.com");
        QCOMPARE(server->runTool({QStringLiteral("--add-user"), email}, "pw-1234\n"), 0);
        const QString token = login(*server, email, QStringLiteral("pw-1234"));
        QVERIFY(!token.isEmpty());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(server->get("/ssr-line/lines", token).code(), 200);

        if (newPassword)
            QCOMPARE(server->runTool({QStringLiteral("--add-user"), email}, "pw-5678\n"), 0);
        else
            QVERIFY(server->sql(QStringLiteral("DELETE FROM tokens")));
        for (int i = 0; i < 3; ++i)
            QCOMPARE_NE(server->get("/ssr-line/lines", token).code(), 200);
    }

    // With --reuse-port two servers listen on one port and both take
    // connections; without it the second cannot start there.
    void serversShareAPort()
    {
        ServerProcess first;
        QVERIFY(first.start({QStringLiteral("--reuse-port")}));
        const QString port = QString::number(first.port());
        ServerProcess refused;
        QVERIFY(!refused.start({QStringLiteral("--port"), port}));
        ServerProcess second;
        QVERIFY(second.start({QStringLiteral("--reuse-port"), QStringLiteral("--port"), port}));
        QCOMPARE(second.port(), first.port());

        // The system spreads connections over both: each one's log shows some.
        for (int i = 0; i < 64; ++i)
            QCOMPARE(first.get("/app/version").code(), 200);
        for (ServerProcess *server : {&first, &second})
            QVERIFY(server->log().contains(QStringLiteral("/ssr/app/version")));

        // One stopping leaves the port served.
        first.stop();
        QCOMPARE(second.get("/app/version").code(), 200);
    }
};

QTEST_GUILESS_MAIN(TestServerWorkers)
#include "tst_server_workers.moc"
