// The backend under abuse, over real HTTP on loopback with its real store:
// floods of logins, oversized and slow requests, idle connections past the cap,
// strangers guessing passwords, codes and devices. Other clients are played
// from other loopback addresses (127.0.0.2 and so on). With
// YUNDO_TEST_DATABASE=postgresql the cases that count in the store run on
// PostgreSQL; those of the socket layer are left to the SQLite run.
#include "RawSockets.h"
#include "ServerHarness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Content-Length counts the bytes of the compact JSON, so another request can be appended straight
// after the body and the server can tell where it starts. The pipelining case does just that. No
// Connection header is sent, which in HTTP/1.1 leaves the connection open after the reply.
QByteArray loginRequest(const QString &email, const QString &password)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"passWord", password}}).toJson(QJsonDocument::Compact);
    return "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The status digits follow the nine characters of "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413.
// Empty input or other text gives 0, which matches no expected status. Callers wait for more than
// the first bytes, since a status line cut inside its digits would give a shorter number.
int statusOf(const QByteArray &raw)
{
    return raw.startsWith("HTTP/1.1 ") ? raw.mid(9, 3).toInt() : 0;
}

// The envelope code of a complete reply in raw, or 0 while it is incomplete.
int envelopeCode(const QByteArray &raw)
{
    // Completeness is judged by parsing, not by Content-Length: a body cut short is invalid JSON,
    // gives an empty object and so 0, which lets callers loop until the value changes. Two replies
    // in one buffer also give 0, because text after the first JSON object fails the parse, so such
    // a buffer has to be split first.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    return QJsonDocument::fromJson(raw.mid(end + 4)).object().value("statusCode").toInt(0);
}

} // namespace

// Runs each case against a real server child process. Cases that trip limits start their own
// ServerProcess, because the limits count per source, per account and over the whole server, and
// the exact counts checked here would shift if earlier cases had used some of them up. The shared
// m_server serves the cases on request size and pipelining. Within a case the numbered sources
// keep counters apart: a refusal at one source is paired with a success at another to show which
// counter caused it.
class TestServerAbuse : public QObject
{
    Q_OBJECT

private:
    ServerProcess m_server; // for checks that leave no throttle state behind
    // Shared by all stems and cases, so no address repeats within a run, even on the shared
    // server.
    int m_counter = 0;

    QString freshEmail(const QString &stem = QStringLiteral("user"))
    {
        return QStringLiteral("%1.%2@example.com").arg(stem).arg(++m_counter);
    }

    // Registers in the two steps a real client takes and returns the token, or an empty string if
    // either step is refused. It uses up one code mail of the source `from`. The account is tied
    // to the device dev-1, which the password reset cases later name as the right one.
    static QString signUp(ServerProcess &server, const QString &email, const QString &password,
                          const QHostAddress &from = ownSource())
    {
        // The code has to be requested first: lastCodeFor below reads it from the mail this
        // request sends.
        if (server.get("/ssr-user/registerEmail/" + seg(email), {}, from).code() != 200)
            return {};
        const HttpResult reg = server.post("/ssr-user/register",
                                           {{"email", email}, {"passWord", password}, {"deviceId", "dev-1"},
                                            {"randomCode", server.lastCodeFor(email)}},
                                           {}, from);
        return reg.code() == 200 ? reg.data().toString() : QString();
    }

    // Returns the whole result rather than a token, since most callers want the code: 400 for a
    // wrong password, 429 for a locked source.
    static HttpResult loginFrom(ServerProcess &server, const QString &email, const QString &password,
                                const QHostAddress &from)
    {
        return server.post("/ssr-user/login", {{"email", email}, {"passWord", password}}, {}, from);
    }

private Q_SLOTS:
    // If this check fails, Qt Test runs none of the cases, so they can rely on m_server being up.
    void initTestCase() { QVERIFY(m_server.start()); }
    void cleanupTestCase() { m_server.stop(); }

    void loginFloodLeavesOthersAnswered()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        ServerProcess server;
        // With a single password worker, 160 logins at once outrun the checking, so the 503
        // expected below can be reached.
        QVERIFY(server.start({QStringLiteral("--password-workers"), QStringLiteral("1")}));
        const QString token = signUp(server, freshEmail(), QStringLiteral("pw-bystander"));
        QVERIFY(!token.isEmpty());

        // Hashed one after another on the event loop, these would take half a minute.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 160; ++i) {
            // Sources 10 to 49 take turns, four logins each: i = 0, 40, 80 and 120 all come from
            // source 10. Each login also names another account, so the flood stays below the
            // failure limits of strangersDoNotLockTheOwnerOut, five per account and thirty per
            // source.
            flood.push_back(openConnection(server.port(),
                                           loginRequest(QStringLiteral("ghost%1@example.com").arg(i), QStringLiteral("x")),
                                           source(10 + i % 40)));
            QVERIFY(flood.back());
        }
        // Asked before any reply of the flood has been read, so the lines must come back while
        // logins are still queued.
        const HttpResult lines = server.get("/ssr-line/lines", token);
        QCOMPARE(lines.code(), 200);
        QCOMPARE(lines.data().toArray().size(), 5);

        // Every login is answered: refused, or turned away while the workers are full.
        QMap<int, int> codes;
        QByteArrayList replies(int(flood.size()));
        QElapsedTimer timer;
        timer.start();
        // The sockets are read one after another under one shared limit of 60 seconds; replies to
        // later sockets wait in their buffers meanwhile. Once the time is up the inner loop is
        // skipped, and each socket without a full reply is counted under 0.
        for (size_t i = 0; i < flood.size(); ++i) {
            while (envelopeCode(replies[i]) == 0 && timer.elapsed() < 60000) {
                // The result is ignored on purpose: the wait can time out although data already
                // sits in the socket's buffer, and readAll fetches it either way.
                flood[i]->waitForReadyRead(100);
                replies[i] += flood[i]->readAll();
            }
            ++codes[envelopeCode(replies[i])];
        }
        // The 0 entry holds the logins that got no complete reply in time, so this is the check
        // that none was dropped. value() reads a missing entry as 0 without adding it.
        QCOMPARE(codes.value(0), 0);
        QVERIFY(codes.value(503) > 0);
        QCOMPARE(codes.value(200), 0);
        QVERIFY(server.isRunning());
    }

    void requestSizeLimits_data()
    {
        // Qt Test calls requestSizeLimits once per row. The column types must match the QFETCH
        // types there exactly, hence the qint64 casts on `declared`.
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("60 kB body passes") << qint64(60 * 1024) << 60 * 1024 << 200;
        QTest::newRow("64 kB + 1 refused") << qint64(64 * 1024 + 1) << 64 * 1024 + 1 << 413;
        // Only the head is sent, with 268435456 as its length, so a server that waited for the
        // body before judging it would run into the ten-second limit.
        QTest::newRow("256 MB announced, refused before it comes") << qint64(256) * 1024 * 1024 << 0 << 413;
    }

    void requestSizeLimits()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        QFETCH(qint64, declared);
        QFETCH(int, sent);
        QFETCH(int, httpStatus);
        ServerProcess &server = m_server;
        const QByteArray head = "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + QByteArray::number(declared) + "\r\n\r\n";
        // The body is blanks, which is no valid login, but only the HTTP status is compared. The
        // application's own verdict travels in the envelope, so a body of accepted size still
        // gives 200.
        auto socket = openConnection(server.port(), head + QByteArray(sent, ' '));
        QVERIFY(socket);
        QByteArray raw;
        QElapsedTimer timer;
        timer.start();
        while (!raw.contains("\r\n\r\n") && timer.elapsed() < 10000) {
            socket->waitForReadyRead(100);
            raw += socket->readAll();
        }
        QCOMPARE(statusOf(raw), httpStatus);
        // A refusal must also end the connection: when the announced body never comes, the server
        // could not tell where a next request begins.
        if (httpStatus == 413)
            QVERIFY(closedByServer(socket.get(), 5000));

        // Headers beyond their limit are refused the same way.
        auto longHeaders = openConnection(server.port(), "GET /ssr/app/version HTTP/1.1\r\nX-Filler: "
                                                             + QByteArray(20 * 1024, 'a') + "\r\n\r\n");
        QVERIFY(longHeaders);
        QVERIFY(longHeaders->waitForReadyRead(5000));
        QCOMPARE(statusOf(longHeaders->readAll()), 431);
        // The shared server must still answer after the refusals, as later cases go on using it.
        QCOMPARE(server.get("/app/version").code(), 200);
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        // The login is checked on a worker; the version request behind it still waits its turn.
        auto socket = openConnection(m_server.port(), loginRequest(QStringLiteral("ghost@example.com"), QStringLiteral("x"))
                                                          + "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(socket);
        QByteArray raw;
        QElapsedTimer timer;
        timer.start();
        // Both conditions are needed. The first reply alone already ends with "}", and two header
        // ends can be there while the second body is still on its way. The check inside the loop
        // fails the case after ten seconds instead of letting it hang.
        while (raw.count("\r\n\r\n") < 2 || !raw.endsWith("}")) {
            QVERIFY(timer.elapsed() < 10000);
            socket->waitForReadyRead(100);
            raw += socket->readAll();
        }
        // The search starts at 1 to pass over the first reply's own status line at 0. Each half
        // then holds one JSON body, as envelopeCode needs. The order shows in the codes: 400 from
        // the unknown login first, then 200 from the version request.
        const qsizetype second = raw.indexOf("HTTP/1.1", 1);
        QCOMPARE(envelopeCode(raw.left(second)), 400);
        QCOMPARE(envelopeCode(raw.mid(second)), 200);
    }

    void slowAndIdleConnectionsAreClosed()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        ServerProcess server;
        QVERIFY(server.start({QStringLiteral("--header-timeout"), QStringLiteral("1"), QStringLiteral("--idle-timeout"),
                              QStringLiteral("2")}));
        // The blank line that ends a head is missing here, so this connection stays in the header
        // phase. The next one sends nothing at all, and the third sends a complete request and
        // then falls silent.
        auto slow = openConnection(server.port(), "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        auto idle = openConnection(server.port());
        auto kept = openConnection(server.port(), "GET /ssr/app/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(slow && idle && kept);
        // The waits are upper bounds well above the timeouts of one and two seconds. They leave
        // room for a busy machine and do not measure when exactly the server closes.
        QVERIFY(closedByServer(slow.get(), 5000));
        QVERIFY(closedByServer(idle.get(), 6000));
        QVERIFY(closedByServer(kept.get(), 6000)); // answered, then idle too long
        QCOMPARE(server.get("/app/version").code(), 200);
    }

    void connectionsPastTheCapCloseTheOldestIdle()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        ServerProcess server;
        QVERIFY(server.start({QStringLiteral("--max-connections"), QStringLiteral("4")}));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(openConnection(server.port()));
            QVERIFY(idle.back());
            // The pause lets the server accept each connection before the next one arrives, so
            // that idle[0] is surely the oldest.
            QTest::qWait(50);
        }
        // The newcomer is served; the oldest idle connection made room for it.
        QCOMPARE(server.get("/app/version").code(), 200);
        QVERIFY(closedByServer(idle[0].get(), 5000));
        // Nothing is expected to arrive. The wait gives the socket a chance to notice a close,
        // since without it state() could still report a connection the server had already ended.
        idle[3]->waitForReadyRead(300);
        QCOMPARE(idle[3]->state(), QAbstractSocket::ConnectedState);

        // With no idle one left, a client still sending its head makes room.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        // The idle sockets that survived are still open, so these four displace them and then fill
        // the cap of four with unfinished heads. The request after the loop is the one too many.
        for (int i = 0; i < 4; ++i) {
            slow.push_back(openConnection(server.port(), "GET /ssr/app/version HTTP/1.1\r\n"));
            QVERIFY(slow.back());
        }
        QCOMPARE(server.get("/app/version").code(), 200);
    }

    void strangersDoNotLockTheOwnerOut()
    {
        ServerProcess server;
        QVERIFY(server.start());
        const QString owner = freshEmail(QStringLiteral("owner"));
        QVERIFY(!signUp(server, owner, QStringLiteral("owner-pw")).isEmpty());

        // An attacker's failures lock the attacker, in every spelling of the address...
        for (int i = 0; i < 5; ++i)
            QCOMPARE(loginFrom(server, owner, QStringLiteral("guess-%1").arg(i), source(2)).code(), 400);
        // The password is right this time, so 429 can only come from the lock. The added blanks
        // and capitals must lead to the same account key as the five failures before.
        QCOMPARE(loginFrom(server, QStringLiteral("  ") + owner.toUpper(), QStringLiteral("owner-pw"), source(2)).code(), 429);
        // ...and never the owner elsewhere.
        QCOMPARE(loginFrom(server, owner, QStringLiteral("owner-pw"), ownSource()).code(), 200);

        // One source trying many addresses is slowed down as a whole.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(loginFrom(server, QStringLiteral("spray%1@example.com").arg(i), QStringLiteral("x"), source(3)).code(), 400);
        // The thirty failures went to thirty different accounts, one each, so no lock on a single
        // account is involved. The owner's account and right password are refused here because of
        // the source alone, and the same login passes from source 4.
        QCOMPARE(loginFrom(server, owner, QStringLiteral("owner-pw"), source(3)).code(), 429);
        QCOMPARE(loginFrom(server, owner, QStringLiteral("owner-pw"), source(4)).code(), 200);
    }

    void resetsCodeChecksAndCodeMailsAreThrottled()
    {
        ServerProcess server;
        QVERIFY(server.start());
        const QString owner = freshEmail(QStringLiteral("owner"));
        QVERIFY(!signUp(server, owner, QStringLiteral("owner-pw")).isEmpty());
        // Gives the envelope code of one reset attempt for the owner, with the device and the
        // source as the two things that vary.
        const auto reset = [&](const QString &device, int from) {
            return server.get("/ssr-user/resetPassword/" + seg(owner) + '/' + seg(device), {}, source(from)).code();
        };

        // Guessing the device: ten tries per account and source in an hour...
        for (int i = 0; i < 10; ++i)
            QCOMPARE(reset(QStringLiteral("guess-%1").arg(i), 5), 400);
        // The eleventh try names the right device and is refused all the same, so a guesser who
        // hits it past the limit learns nothing.
        QCOMPARE(reset(QStringLiteral("dev-1"), 5), 429);
        // ...twenty per source over all accounts.
        for (int i = 0; i < 20; ++i) {
            const QString other = QStringLiteral("other%1@example.com").arg(i);
            QCOMPARE(server.get("/ssr-user/resetPassword/" + seg(other) + "/d", {}, source(6)).code(), 400);
        }
        QCOMPARE(reset(QStringLiteral("dev-1"), 6), 429);
        // The ten failed guesses from source 5 were against this same account, yet they do not use
        // up the owner's own resets.
        QCOMPARE(reset(QStringLiteral("dev-1"), 7), 200); // the owner's device elsewhere still works

        // Wrong codes: twenty per source, across addresses.
        QString lastEmail;
        // Four rounds of five wrong codes make the twenty. A fresh address in each round keeps the
        // count for any one address at five, so only the source reaches its limit.
        for (int round = 0; round < 4; ++round) {
            lastEmail = freshEmail(QStringLiteral("code"));
            QCOMPARE(server.get("/ssr-user/registerEmail/" + seg(lastEmail), {}, source(8)).code(), 200);
            // The real code could happen to be 000000, in which case 111111 is used, so the guess
            // is wrong in every run.
            const QString wrong = server.lastCodeFor(lastEmail) == QLatin1String("000000") ? "111111" : "000000";
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(server.post("/ssr-user/register", {{"email", lastEmail}, {"passWord", "p"}, {"deviceId", "d"},
                                                            {"randomCode", wrong}}, {}, source(8)).code(),
                         400);
            }
        }
        const QString fresh = freshEmail(QStringLiteral("code"));
        QCOMPARE(server.get("/ssr-user/registerEmail/" + seg(fresh), {}, source(8)).code(), 200);
        const QJsonObject right{{"email", fresh}, {"passWord", "p"}, {"deviceId", "d"},
                                {"randomCode", server.lastCodeFor(fresh)}};
        // The right code is refused as the twenty-first check from this source. The same body then
        // succeeds from source 9, so a throttled attempt does not use the code up.
        QCOMPARE(server.post("/ssr-user/register", right, {}, source(8)).code(), 429);
        QCOMPARE(server.post("/ssr-user/register", right, {}, source(9)).code(), 200);

        // Code mails: thirty per source; the next source is still served.
        int sent = 0;
        int refused = 0;
        // Every request names a new address, which leaves the source as the only thing that
        // repeats. Any other code would add to neither counter and show up as a sum below 31.
        for (int i = 0; i < 31; ++i) {
            const int code = server.get("/ssr-user/registerEmail/" + seg(freshEmail(QStringLiteral("mail"))), {}, source(11)).code();
            sent += code == 200;
            refused += code == 429;
        }
        QCOMPARE(sent, 30);
        QCOMPARE(refused, 1);
        QCOMPARE(server.get("/ssr-user/registerEmail/" + seg(freshEmail(QStringLiteral("mail"))), {}, source(12)).code(), 200);
    }

    void codeMailsHaveAnOverallLimit()
    {
        ServerProcess server;
        QVERIFY(server.start());
        int sent = 0;
        // Seven sources, 20 to 26, send thirty each: i = 0 to 29 come from source 20 and i = 180
        // to 209 from source 26. None exceeds its own limit of thirty, so the ten refusals come
        // from the overall limit.
        for (int i = 0; i < 210; ++i)
            sent += server.get("/ssr-user/registerEmail/" + seg(freshEmail(QStringLiteral("wave"))), {}, source(20 + i / 30)).code() == 200;
        QCOMPARE(sent, 200);
        // The outbox holds one file per mail, so a refused request must not have written one.
        QCOMPARE(QDir(server.dataDir() + QStringLiteral("/outbox")).entryList(QDir::Files).size(), 200);
    }

    void secretsTokensAndLinks()
    {
        ServerProcess server;
        QVERIFY(server.start());
        // The server key is the owner's alone, and codes are not a plain hash of address and code.
        const QFileInfo key(server.dataDir() + QStringLiteral("/server.key"));
        QVERIFY(key.exists());
        QVERIFY(key.permissions().testFlag(QFileDevice::ReadOwner));
        // Masking out the six group and other bits must leave nothing; the owner's bits are not
        // part of this comparison.
        QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        const QString email = freshEmail();
        QCOMPARE(server.get("/ssr-user/registerEmail/" + seg(email)).code(), 200);
        // The server is new and one code was requested, so the table has a single row and the
        // query needs no condition.
        const QString stored = server.sqlValue(QStringLiteral("SELECT code_hash FROM email_codes")).toString();
        QVERIFY(!stored.isEmpty());
        const QString plain = QString::fromLatin1(QCryptographicHash::hash(
            (email.toLower() + ':' + server.lastCodeFor(email)).toUtf8(), QCryptographicHash::Sha256).toHex());
        QVERIFY(stored != plain);

        // At most ten live tokens: the oldest end, the newest work.
        const QString owner = freshEmail(QStringLiteral("many"));
        QStringList tokens{signUp(server, owner, QStringLiteral("pw"))};
        // The sign-up token and eleven logins make twelve tokens. With ten kept, the two oldest
        // have ended, so the first one gives 440 and the last one still works.
        for (int i = 0; i < 11; ++i)
            tokens << loginFrom(server, owner, QStringLiteral("pw"), ownSource()).data().toString();
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM tokens t JOIN users u ON u.id = t.user_id"
                                                " WHERE u.email_key = ?"), {owner.toLower()}).toInt(), 10);
        QCOMPARE(server.get("/ssr-user/dueDateTime", tokens.first()).code(), 440);
        QCOMPARE(server.get("/ssr-user/dueDateTime", tokens.last()).code(), 200);

        // A payment link never takes its host from the request.
        auto socket = openConnection(server.port(), "GET /ssr/ssr-pay-order/recharge2/1 HTTP/1.1\r\nHost: evil.example\r\n"
                                                    "token: " + tokens.last().toLatin1() + "\r\n\r\n");
        QByteArray raw;
        // Stops as soon as a complete envelope has arrived, or when five seconds pass without new
        // data.
        while (envelopeCode(raw) == 0 && socket->waitForReadyRead(5000))
            raw += socket->readAll();
        const QString link = QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object().value("data").toString();
        QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:%1/ssr/pay/").arg(server.port())), qPrintable(link));
    }

    void olderStoreIsMigrated()
    {
        if (testsUsePostgres())
            QSKIP("an older store is a SQLite file");
        ServerProcess server;
        // The tables as the first release created them, without a schema version.
        for (const char *statement : {
                 "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
                 " password_hash TEXT NOT NULL, device_id TEXT, is_admin INTEGER NOT NULL DEFAULT 0,"
                 " created_at INTEGER NOT NULL, due_at INTEGER NOT NULL, traffic_used NUMERIC NOT NULL DEFAULT 0,"
                 " line_id INTEGER, line_seen_at INTEGER)",
                 "CREATE TABLE login_failures (key_hash TEXT PRIMARY KEY, failures INTEGER NOT NULL,"
                 " locked_until INTEGER NOT NULL)",
                 "INSERT INTO login_failures VALUES ('old', 2, 0)",
                 "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "INSERT INTO meta VALUES ('seeded', '1')",
                 "CREATE TABLE packages (id INTEGER PRIMARY KEY, position INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,"
                 " amount NUMERIC NOT NULL, show_amount NUMERIC NOT NULL, months INTEGER NOT NULL)",
                 "INSERT INTO packages VALUES (1, 1, 'quarter', 80, 10, 3)",
                 "CREATE TABLE orders (id INTEGER PRIMARY KEY, order_no TEXT NOT NULL UNIQUE, user_id BIGINT NOT NULL,"
                 " package_id BIGINT NOT NULL, amount NUMERIC NOT NULL, created_at BIGINT NOT NULL, paid_at BIGINT)",
                 "INSERT INTO users (id, email, email_key, password_hash, created_at, due_at)"
                 " VALUES (1, 'old@example.com', 'old@example.com', 'x', 0, 0)",
                 "INSERT INTO orders VALUES (1, 'paid-order', 1, 1, 80, 0, 0)"})
            QVERIFY(server.sql(QString::fromLatin1(statement)));
        // The start is what upgrades the store, so the old tables had to be in place before it.
        QVERIFY(server.start());
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(), 8);
        // The table created above has no forget_at column; the upgrade adds it, with 0 for the row
        // that was already there.
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT forget_at FROM login_failures WHERE key_hash = 'old'")).toInt(), 0);
        // Orders from before orders kept their package take it as it is at the upgrade.
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT package_name || '/' || months FROM orders")).toString(),
                 QStringLiteral("quarter/3"));
        // The tool reads the password from its standard input. The login that follows uses "pw",
        // so the line break is not part of the password.
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("kept@example.com")}, "pw\n"), 0);
        QCOMPARE(loginFrom(server, QStringLiteral("kept@example.com"), QStringLiteral("pw"), ownSource()).code(), 200);
        // A second start finds nothing left to do.
        server.stop();
        QVERIFY(server.start());
        // Each version leaves one row, so the count equals the highest version, 8. A step applied
        // again would add to it.
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM schema_version")).toInt(), 8);
    }

    // Each command-line run opens the store anew; on PostgreSQL the schema
    // set-up's notices reached standard error, around the command's own output.
    void commandLineRunOnPostgresIsQuiet()
    {
        // Starts its own PostgreSQL whatever store the rest of the run uses, and gives null where
        // that is not possible.
        const std::unique_ptr<ServerProcess> server = ServerProcess::onPostgres();
        if (!server)
            QSKIP("no PostgreSQL cluster could be started");
        QVERIFY(server->start());
        QProcess tool;
        tool.start(serverBinary(), {QStringLiteral("--data"), server->dataDir(), QStringLiteral("--database"),
                                    server->databaseUrl(), QStringLiteral("--list-packages")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        // The listing must have been printed, otherwise a command that did nothing would count as
        // quiet.
        QVERIFY(!tool.readAllStandardOutput().isEmpty());
        const QByteArray errors = tool.readAllStandardError();
        QVERIFY2(!errors.contains("NOTICE"), errors.constData());
    }

    void expiredRowsArePurged()
    {
        ServerProcess server;
        QVERIFY(server.start());
        // Two hours ago, which is past for every expiry set below unless more is added to it.
        const qint64 past = QDateTime::currentSecsSinceEpoch() - 7200;
        QVERIFY(server.sql(QStringLiteral("INSERT INTO email_codes (email_key, code_hash, sent_at, expires_at, attempts)"
                                          " VALUES ('old@example.com', 'x', ?, ?, 0)"), {past, past}));
        QVERIFY(server.sql(QStringLiteral("INSERT INTO login_failures (key_hash, failures, locked_until, forget_at)"
                                          " VALUES ('old', 3, ?, ?)"), {past, past}));
        // This row is due to be forgotten too, but its lock still runs for 22 hours (86400 - 7200
        // seconds), and a running lock must survive the purge.
        QVERIFY(server.sql(QStringLiteral("INSERT INTO login_failures (key_hash, failures, locked_until, forget_at)"
                                          " VALUES ('live', 9, ?, ?)"), {past + 86400, past}));
        // The window began two days and two hours ago, older than even the limits that run a day.
        QVERIFY(server.sql(QStringLiteral("INSERT INTO throttle_hits (key_hash, window_start, hits) VALUES ('old', ?, 5)"),
                           {past - 2 * 86400}));
        server.stop();
        QVERIFY(server.start());
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM email_codes")).toInt(), 0);
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT key_hash FROM login_failures")).toString(), QStringLiteral("live"));
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM throttle_hits")).toInt(), 0);
    }

    // The purge at each start keeps the counts of limits that run a day: an
    // account's resets and an address's code mails stay capped after it.
    void dayLimitsOutliveThePurge()
    {
        ServerProcess server;
        QVERIFY(server.start());
        const QString owner = freshEmail(QStringLiteral("daily"));
        // Signing up from source 40 leaves the counters of source 41 untouched for the resets
        // below.
        QVERIFY(!signUp(server, owner, QStringLiteral("pw"), source(40)).isEmpty());
        const auto reset = [&](int from) {
            return server.get("/ssr-user/resetPassword/" + seg(owner) + "/dev-1", {}, source(from)).code();
        };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(reset(41), 200);
        QCOMPARE(reset(41), 429);
        const QString victim = freshEmail(QStringLiteral("flooded"));
        const auto codeMail = [&](int from) {
            // Moves the last mail 61 seconds back, so the pause required between two mails to one
            // address does not refuse the request before the daily count is reached. If the update
            // fails, -1 matches no expected code.
            if (!server.sql(QStringLiteral("UPDATE email_codes SET sent_at = sent_at - 61")))
                return -1;
            return server.get("/ssr-user/registerEmail/" + seg(victim), {}, source(from)).code();
        };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(codeMail(42), 200);
        QCOMPARE(codeMail(42), 429);

        // Two hours on, past the shorter windows, the server restarts and purges.
        server.stop();
        QVERIFY(server.sql(QStringLiteral("UPDATE throttle_hits SET window_start = window_start - 7200")));
        QVERIFY(server.sql(QStringLiteral("UPDATE email_codes SET sent_at = sent_at - 7200, expires_at = expires_at - 7200")));
        QVERIFY(server.start());
        // Source 43 has made no request so far, so the refusal can only come from the account's
        // own count, which must have survived the restart. The same holds for the code mail below.
        QCOMPARE(reset(43), 429);
        QCOMPARE(codeMail(43), 429);
        QCOMPARE(server.mailsTo(victim).size(), 5);
    }

    void openOrdersAreCappedAndUnpaidOnesPurged()
    {
        ServerProcess server;
        QVERIFY(server.start());
        const QString token = signUp(server, freshEmail(QStringLiteral("buyer")), QStringLiteral("pw"));
        QStringList orders;
        for (int i = 0; i < 5; ++i) {
            const HttpResult order = server.get("/ssr-pay-order/recharge2/1", token);
            QCOMPARE(order.code(), 200);
            orders << QUrl(order.data().toString()).path();
        }
        // The sixth order asks for another package, so the cap counts open orders of the account
        // and not of one package.
        QCOMPARE(server.get("/ssr-pay-order/recharge2/2", token).code(), 429);

        // A paid order no longer counts, and neither does one a day old.
        QCOMPARE(httpRequest(server.port(), "POST", orders[0].toUtf8()).httpStatus, 200);
        QCOMPARE(server.get("/ssr-pay-order/recharge2/1", token).code(), 200);
        // One second more than a day. The order number is the last part of the link's path.
        QVERIFY(server.sql(QStringLiteral("UPDATE orders SET created_at = created_at - 86401 WHERE order_no = ?"),
                           {orders[1].section(QLatin1Char('/'), -1)}));
        QCOMPARE(server.get("/ssr-pay-order/recharge2/1", token).code(), 200);
        // One order was paid and one has expired, and two new ones took their places, so five are
        // open again.
        QCOMPARE(server.get("/ssr-pay-order/recharge2/1", token).code(), 429);

        // Expired unpaid orders are purged; paid ones stay.
        server.stop();
        QVERIFY(server.start());
        // Seven orders were created, five at first and two later. Only the one made a day old is
        // gone, which leaves six.
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 6);
        QCOMPARE(httpRequest(server.port(), "GET", orders[1].toUtf8()).httpStatus, 404);
        QCOMPARE(httpRequest(server.port(), "GET", orders[0].toUtf8()).httpStatus, 200);
    }

    void logIsRotatedBySize()
    {
        if (testsUsePostgres())
            QSKIP("the socket layer is the same on every store: checked on SQLite");
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("server.log"));
        ServerProcess server;
        QVERIFY(server.start({QStringLiteral("--log"), log, QStringLiteral("--log-max-kb"), QStringLiteral("1")}));
        for (int i = 0; i < 60; ++i)
            QCOMPARE(server.get("/app/version").code(), 200);
        // Stopping first means nothing is written to the log any more while the sizes are checked.
        server.stop();
        QVERIFY(QFileInfo::exists(log + QStringLiteral(".1")));
        // The limit of 1 kB is a hard one: the log has to rotate before a line would take it over
        // 1024 bytes, not after.
        QVERIFY(QFileInfo(log).size() <= 1024);
        QVERIFY(QFileInfo(log + QStringLiteral(".1")).size() <= 1024);
        QVERIFY(!QFileInfo::exists(log + QStringLiteral(".4")));
    }
};

// Runs the cases with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_server_abuse.moc"
