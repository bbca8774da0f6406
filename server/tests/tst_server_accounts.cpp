// Accounts against a determined attacker, over real HTTP on loopback with the
// real store: password resets, address probing, code floods, password hashes,
// storage failures and bursts of guesses. Other clients are played from other
// loopback addresses (127.0.0.2 and so on); time is moved by rewriting stored
// times.
#include "RawSockets.h"
#include "ServerHarness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>
#include <vector>

// The cases drive a running server over loopback HTTP and judge it by its reply codes, the mails
// it sends, its stored rows and its log. Most begin with a fresh address from freshEmail(), turned
// into an account and a session token by signUp(), and then use login() and reset() from chosen
// source addresses. One server is shared by nearly all cases, so its throttle counts and rows
// carry over; that is why the cases use source numbers of their own. The proxy cases share a
// second server, and cases that need special options start one for themselves.
Q_DECLARE_METATYPE(Headers)

namespace {

// Sent as the password after a reset. It is not read from any reply or mail, so it must equal the
// value the server under test accepts.
const QString kResetValue = QStringLiteral("907381");

// Builds the whole request as bytes so that it can be written in one go. "Connection: close" is
// needed because sendAtOnce() takes the closing of the connection as the end of the reply. The
// path carries the /ssr prefix that calls through ServerProcess leave out.
QByteArray loginRequest(const QString &email, const QString &password)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"passWord", password}}).toJson(QJsonDocument::Compact);
    return "POST /ssr/ssr-user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends every request at once, each on its own connection, and returns the
// envelope codes (0 for a connection that got no reply).
QList<int> sendAtOnce(quint16 port, const QList<QByteArray> &requests, const QHostAddress &from)
{
    // Held by pointer because a QTcpSocket can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const QByteArray &request : requests) {
        auto socket = std::make_unique<QTcpSocket>();
        // Binding before connecting picks the address the server sees as the source; the system
        // chooses the port.
        socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->waitForConnected(5000);
        socket->write(request);
        // No event loop runs here, so the bytes are pushed out now rather than left in the
        // socket's buffer while the next connections are made.
        socket->flush();
        sockets.push_back(std::move(socket));
    }
    // One buffer per request, by index, so the codes come back in the order of the requests
    // whichever reply arrives first.
    QList<QByteArray> raw(requests.size());
    QElapsedTimer timer;
    timer.start();
    // Ends after a pass that finds every socket disconnected, or after 60 seconds. With 20 sockets
    // waiting up to 10 ms each, a quiet pass takes about 200 ms.
    for (bool open = true; open && timer.elapsed() < 60000;) {
        open = false;
        for (size_t i = 0; i < sockets.size(); ++i) {
            QTcpSocket &socket = *sockets[i];
            // A time-out here only means nothing new came, so the result is ignored; the wait also
            // lets the socket notice that the server has closed.
            socket.waitForReadyRead(10);
            raw[qsizetype(i)] += socket.readAll();
            open = open || socket.state() != QAbstractSocket::UnconnectedState;
        }
    }
    QList<int> codes;
    for (const QByteArray &reply : std::as_const(raw)) {
        const qsizetype end = reply.indexOf("\r\n\r\n");
        // A reply without a JSON object or without a statusCode counts as 0 too, so a caller that
        // counts exact codes notices it.
        codes << (end < 0 ? 0 : QJsonDocument::fromJson(reply.mid(end + 4)).object().value("statusCode").toInt(0));
    }
    return codes;
}

// The stored form of the hashes before Argon2id.
QString pbkdf2Hash(const QString &password)
{
    const QByteArray salt = QByteArrayLiteral("0123456789abcdef");
    // The iteration count must be the same as the one written into the text below, or the stored
    // form would describe another hash and the right password would not match.
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                                               120000, 32);
    return QStringLiteral("pbkdf2-sha256$120000$%1$%2")
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, once per row where a matching
// _data slot exists, with cleanup() after each row.
class TestServerAccounts : public QObject
{
    Q_OBJECT

private:
    ServerProcess m_server;
    std::unique_ptr<ServerProcess> m_behindProxy; // trusts 127.0.0.2 as its proxy
    // Never set back, so no address is used twice on the shared server, not even by two rows of
    // one case.
    int m_counter = 0;
    QString m_renamedTable; // put back after each case

    QString freshEmail(const QString &stem = QStringLiteral("user"))
    {
        return QStringLiteral("%1.%2@example.com").arg(stem).arg(++m_counter);
    }

    // Asks for a code, then registers with the newest code issued for the address. Gives the
    // session token, or an empty string if either step is refused, so callers check for empty
    // before going on. Both requests count against the given source.
    QString signUp(const QString &email, const QString &password, const QString &device = QStringLiteral("dev-1"),
                   const QHostAddress &from = ownSource())
    {
        if (m_server.get("/ssr-user/registerEmail/" + seg(email), {}, from).code() != 200)
            return {};
        const HttpResult reg = m_server.post("/ssr-user/register",
                                             {{"email", email}, {"passWord", password}, {"deviceId", device},
                                              {"randomCode", m_server.lastCodeFor(email)}},
                                             {}, from);
        return reg.code() == 200 ? reg.data().toString() : QString();
    }

    HttpResult login(const QString &email, const QString &password, const QHostAddress &from = ownSource())
    {
        return m_server.post("/ssr-user/login", {{"email", email}, {"passWord", password}}, {}, from);
    }

    // Answers 200 only for the device id the account signed up with; the cases rely on that to
    // tell a genuine request from a refused one.
    HttpResult reset(const QString &email, const QString &device, const QHostAddress &from)
    {
        return m_server.get("/ssr-user/resetPassword/" + seg(email) + '/' + seg(device), {}, from);
    }

    // Gives the first mail with the reset subject, or an empty string. Cases that read the link
    // from it ask for a single reset, so there is no doubt which link they get.
    QString resetMailTo(const QString &email)
    {
        for (const QString &mail : m_server.mailsTo(email)) {
            if (mail.contains(QStringLiteral("Subject: 云豆VPN 密码已重置")))
                return mail;
        }
        return {};
    }

    // Unprepared: PostgreSQL does not prepare schema changes.
    bool alter(const QString &statement)
    {
        QSqlQuery q(m_server.database());
        return q.exec(statement);
    }

    void renameTable(const QString &table)
    {
        // A table name cannot be a bound value, so it is put into the text: "tokens" becomes
        // "tokens_away". A failed QVERIFY leaves only this helper, before the name is noted, so
        // cleanup() does not try to undo a rename that did not happen.
        QVERIFY(alter(QStringLiteral("ALTER TABLE %1 RENAME TO %1_away").arg(table)));
        m_renamedTable = table;
    }

    // Started at first use and kept, so the cases that use it share its counts and its log. It
    // stops the run with qFatal because QVERIFY cannot be used in a function that returns a value.
    ServerProcess &behindProxy()
    {
        if (!m_behindProxy) {
            m_behindProxy = std::make_unique<ServerProcess>();
            if (!m_behindProxy->start({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.2/32")}))
                qFatal("the server behind a proxy did not start");
        }
        return *m_behindProxy;
    }

    // The log's name for the source of a request sent with the headers.
    QString sourceTag(ServerProcess &server, int from, const Headers &headers = {})
    {
        if (httpRequest(server.port(), "GET", "/ssr/app/version", {}, headers, source(from)).code() != 200)
            return {};
        // The last matching line belongs to the request just answered, which holds only while
        // requests are sent one at a time.
        const QStringList lines = server.log().split(QLatin1Char('\n')).filter(QStringLiteral("/ssr/app/version"));
        return lines.isEmpty() ? QString()
                               : QRegularExpression(QStringLiteral("src=([0-9a-f]{16})")).match(lines.last()).captured(1);
    }

private Q_SLOTS:
    // If this fails, Qt Test runs none of the cases.
    void initTestCase() { QVERIFY(m_server.start()); }
    void cleanupTestCase()
    {
        m_server.stop();
        m_behindProxy.reset();
    }

    // Runs after a failed row too, so a case that stops early does not leave the next one without
    // its table.
    void cleanup()
    {
        if (!m_renamedTable.isEmpty())
            QVERIFY(alter(QStringLiteral("ALTER TABLE %1_away RENAME TO %1").arg(m_renamedTable)));
        // Forgotten once restored, or the next cleanup would rename a table that is already back.
        m_renamedTable.clear();
    }

    // The reset value logs in once, from the source that asked for the reset,
    // for a day; knowing the device id from elsewhere is not enough.
    void resetValueIsBoundToTheAskingSource_data()
    {
        // "before" is what happens between the reset and the login: nothing, a first use of the
        // value, or its expiry.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("loginFrom");
        QTest::addColumn<int>("expected");
        QTest::newRow("from the asking source") << QString() << 5 << 200;
        QTest::newRow("from another source") << QString() << 6 << 400;
        QTest::newRow("a second time") << QStringLiteral("use once") << 5 << 400;
        QTest::newRow("after a day") << QStringLiteral("expire") << 5 << 400;
    }

    void resetValueIsBoundToTheAskingSource()
    {
        QFETCH(QString, before);
        QFETCH(int, loginFrom);
        QFETCH(int, expected);
        const QString email = freshEmail(QStringLiteral("reset"));
        const QString token = signUp(email, QStringLiteral("owner-pw"), QStringLiteral("dev-R"));
        QVERIFY(!token.isEmpty());

        // The wrong device id is tried first, which also shows that a refused request does not
        // block the genuine one after it.
        QCOMPARE(reset(email, QStringLiteral("dev-X"), source(5)).code(), 400);
        QCOMPARE(reset(email, QStringLiteral("dev-R"), source(5)).code(), 200);
        if (before == QLatin1String("use once"))
            QCOMPARE(login(email, kResetValue, source(5)).code(), 200);
        if (before == QLatin1String("expire")) {
            // Stored to end a day after it was asked for.
            const qint64 expires = m_server.sqlValue(QStringLiteral("SELECT expires_at FROM password_resets ORDER BY id DESC LIMIT 1")).toLongLong();
            // Read after the reset, so the stored time can only be equal or slightly earlier.
            // Asked at second 1000 and checked at 1002, the row holds 87400 against 87402 here; a
            // lag of up to 59 seconds passes.
            const qint64 dayFromNow = QDateTime::currentSecsSinceEpoch() + 24 * 3600;
            QVERIFY2(expires <= dayFromNow && expires > dayFromNow - 60, qPrintable(QString::number(dayFromNow - expires)));
            // Expires every stored reset, not just this one, which disturbs nothing because each
            // row works on its own account.
            QVERIFY(m_server.sql(QStringLiteral("UPDATE password_resets SET expires_at = ?"),
                                 {QDateTime::currentSecsSinceEpoch() - 1}));
        }
        QCOMPARE(login(email, kResetValue, source(loginFrom)).code(), expected);

        // Whatever happened, the owner was neither logged out nor locked out.
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 200);
        QCOMPARE(login(email, QStringLiteral("owner-pw")).code(), 200);
    }

    void resetMailsTheOwnerALinkThatSetsANewPassword()
    {
        const QString email = freshEmail(QStringLiteral("mailed"));
        const QString token = signUp(email, QStringLiteral("owner-pw"), QStringLiteral("device-0123456789"));
        QVERIFY(!token.isEmpty());
        // Shows that the sign-up mail does not match the reset subject, so a mail found further
        // down must come from the reset.
        QVERIFY(resetMailTo(email).isEmpty());
        QCOMPARE(reset(email, QStringLiteral("device-0123456789"), source(7)).code(), 200);

        const QString mail = resetMailTo(email);
        QVERIFY(!mail.isEmpty());
        // These are the last eight characters of the device id used above.
        QVERIFY(mail.contains(QStringLiteral("23456789"))); // which device asked
        // (?m) lets ^ and $ match at each line of the mail, so the link must stand alone on its
        // own line.
        const auto link = QRegularExpression(QStringLiteral("(?m)^Link: (\\S+)$")).match(mail);
        QVERIFY(link.hasMatch());
        // Only the path is kept; the requests below go to the test server's own port whatever host
        // the link names.
        const QByteArray path = QUrl(link.captured(1)).path().toUtf8();
        QVERIFY(path.startsWith("/ssr/account/password/"));

        const HttpResult page = httpRequest(m_server.port(), "GET", path);
        QCOMPARE(page.httpStatus, 200);
        QVERIFY(page.body.contains("name=\"password\""));
        // The two refused posts must leave the link usable, since the same path sets the password
        // afterwards.
        const HttpResult mismatch = httpRequest(m_server.port(), "POST", path, "password=new-pass-1&confirm=new-pass-2");
        QCOMPARE(mismatch.httpStatus, 400);
        // The two fields agree, so the refusal can only be about the password itself.
        QCOMPARE(httpRequest(m_server.port(), "POST", path, "password=short&confirm=short").httpStatus, 400);
        QCOMPARE(login(email, QStringLiteral("owner-pw")).code(), 200); // nothing changed yet

        // In form encoding "+" is a blank and "%2B" a plus sign, so this sets "new pass+1", the
        // password that logs in below. A server that skipped the decoding would fail there.
        const HttpResult set = httpRequest(m_server.port(), "POST", path, "password=new+pass%2B1&confirm=new+pass%2B1");
        QCOMPARE(set.httpStatus, 200);
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 440); // every session ends
        QCOMPARE(login(email, QStringLiteral("owner-pw")).code(), 400);
        // Tried from source 7, which asked for the reset, so the binding to the source cannot be
        // the reason for the refusal.
        QCOMPARE(login(email, kResetValue, source(7)).code(), 400); // open resets end too
        QCOMPARE(login(email, QStringLiteral("new pass+1")).code(), 200);
        // The link works once.
        QCOMPARE(httpRequest(m_server.port(), "POST", path, "password=other-pass&confirm=other-pass").httpStatus, 404);
        // A token that was never issued gets the same status as one already used.
        QCOMPARE(httpRequest(m_server.port(), "GET", "/ssr/account/password/" + QByteArray(64, 'a')).httpStatus, 404);
    }

    void resetsAreLimitedPerAccount()
    {
        const QString email = freshEmail(QStringLiteral("limited"));
        QVERIFY(!signUp(email, QStringLiteral("owner-pw"), QStringLiteral("dev-L")).isEmpty());
        // Each reset comes from a different source, so only a count kept for the account can
        // refuse the fourth.
        for (int from : {10, 11, 12})
            QCOMPARE(reset(email, QStringLiteral("dev-L"), source(from)).code(), 200);
        QCOMPARE(reset(email, QStringLiteral("dev-L"), source(13)).code(), 429);
        QCOMPARE(m_server.mailsTo(email).size(), 1 + 3); // the code, then three resets
    }

    // Probing which addresses have accounts costs the source its code requests.
    void codeRequestsAreThrottledBeforeTheLookup()
    {
        // The owner signs up from another source, so source 20 starts with no code requests
        // counted.
        const QString owner = freshEmail(QStringLiteral("probed"));
        QVERIFY(!signUp(owner, QStringLiteral("owner-pw")).isEmpty());
        // A taken address is answered 409 without a mail, yet each of these requests counts: the
        // 31st is refused before the server says whether the address is known.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(owner), {}, source(20)).code(), 409);
        QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(owner), {}, source(20)).code(), 429);
        // A new source still gets the plain answer, so the count belongs to the source and not to
        // the address asked about.
        QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(owner), {}, source(21)).code(), 409);
    }

    // Registering a taken address costs the source what a wrong code costs,
    // so sign-up cannot test addresses any faster than code requests can.
    void registeringATakenAddressIsThrottled()
    {
        const QString owner = freshEmail(QStringLiteral("taken"));
        QVERIFY(!signUp(owner, QStringLiteral("owner-pw")).isEmpty());
        // Against a taken address the code is beside the point: the answer is 409, not the 400 a
        // wrong code gets.
        const auto registerFrom = [&](const QString &email, int from) {
            return m_server.post("/ssr-user/register", {{"email", email}, {"passWord", "x"}, {"deviceId", "d"},
                                                        {"randomCode", "000000"}}, {}, source(from)).code();
        };
        // Twenty attempts are answered and the 21st is throttled.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(registerFrom(owner, 24), 409);
        QCOMPARE(registerFrom(owner, 24), 429);
        QCOMPARE(registerFrom(freshEmail(QStringLiteral("free")), 24), 429); // the same count as wrong codes
        // The address itself is not blocked; a source with no attempts behind it is answered as
        // before.
        QCOMPARE(registerFrom(owner, 25), 409);
    }

    // A password set from the command line ends what the old one opened:
    // sessions, the reset value and the mailed link.
    void passwordFromTheCommandLineEndsSessions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("from");
        // Each row asks for its reset from its own source, so neither adds to the other's count.
        QTest::newRow("user") << QStringLiteral("--add-user") << 26;
        QTest::newRow("administrator") << QStringLiteral("--add-admin") << 27;
    }
    void passwordFromTheCommandLineEndsSessions()
    {
        QFETCH(QString, option);
        QFETCH(int, from);
        const QString email = freshEmail(QStringLiteral("cli"));
        const QString token = signUp(email, QStringLiteral("owner-pw"), QStringLiteral("dev-C"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(reset(email, QStringLiteral("dev-C"), source(from)).code(), 200);
        // The link is read before the tool runs, so that it is known to have been issued under the
        // old password.
        const auto link = QRegularExpression(QStringLiteral("(?m)^Link: (\\S+)$")).match(resetMailTo(email));
        QVERIFY(link.hasMatch());

        // The tool reads the new password from standard input, up to the line end. The account
        // already exists, so the option replaces its password, and the running server must follow
        // the change without a restart.
        QCOMPARE(m_server.runTool({option, email}, "cli-pw\n"), 0);
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 440);
        // This is the source that asked for the reset, so only the new password can have ended the
        // value.
        QCOMPARE(login(email, kResetValue, source(from)).code(), 400);
        QCOMPARE(httpRequest(m_server.port(), "GET", QUrl(link.captured(1)).path().toUtf8()).httpStatus, 404);
        QCOMPARE(login(email, QStringLiteral("cli-pw")).code(), 200);
    }

    void codeMailsPerAddressAreCappedADay()
    {
        const QString victim = freshEmail(QStringLiteral("flooded"));
        for (int i = 0; i < 5; ++i) {
            // Sources 30 to 34 each ask once, which keeps any count per source out of the picture.
            QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(victim), {}, source(30 + i)).code(), 200);
            // Ages the stored codes by 61 seconds so that the next request does not follow
            // directly on the last one. After five rounds the first code is 305 seconds old, still
            // well within the day.
            QVERIFY(m_server.sql(QStringLiteral("UPDATE email_codes SET sent_at = sent_at - 61")));
        }
        // The sixth request comes from a source not seen before, so the cap must be kept for the
        // address.
        QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(victim), {}, source(35)).code(), 429);
        QCOMPARE(m_server.mailsTo(victim).size(), 5);
    }

    void strangersGuessesDoNotSpendTheOwnersCode()
    {
        const QString email = freshEmail(QStringLiteral("guessed"));
        QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(email)).code(), 200);
        const QString code = m_server.lastCodeFor(email);
        // The real code might happen to be 000000; the guess is then 111111, so it is wrong in
        // either case.
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        const auto registerWith = [&](const QString &c, const QHostAddress &from) {
            return m_server.post("/ssr-user/register", {{"email", email}, {"passWord", "owner-pw"},
                                                        {"deviceId", "dev-1"}, {"randomCode", c}}, {}, from).code();
        };
        // Five wrong codes are the allowance of one source for this code. The right code sent next
        // from the same source is refused like a wrong one.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(registerWith(wrong, source(40)), 400);
        QCOMPARE(registerWith(code, source(40)), 400); // the stranger is shut out of this code...
        // Success here also proves that the guesses neither used up nor removed the stored code.
        QCOMPARE(registerWith(code, ownSource()), 200); // ...the owner is not
    }

    void olderPasswordHashIsUpgradedAtLogin()
    {
        const QString email = freshEmail(QStringLiteral("older"));
        // Only creates the row; the password given here is lost when the stored hash is replaced
        // below.
        QCOMPARE(m_server.runTool({QStringLiteral("--add-user"), email}, "placeholder\n"), 0);
        const QString old = pbkdf2Hash(QStringLiteral("old-password"));
        QVERIFY(m_server.sql(QStringLiteral("UPDATE users SET password_hash = ? WHERE email = ?"), {old, email}));
        // Reads the row anew at each call, so hashes from before and after a login can be
        // compared.
        const auto stored = [&] {
            return m_server.sqlValue(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"), {email}).toString();
        };

        QCOMPARE(login(email, QStringLiteral("wrong-password")).code(), 400);
        // A failed login must leave the old hash alone: rewriting it then would store the wrong
        // password.
        QCOMPARE(stored(), old);
        // The upgrade happens during this login, the moment at which the server holds a password
        // it has just verified.
        QCOMPARE(login(email, QStringLiteral("old-password")).code(), 200);
        QVERIFY2(stored().startsWith(QStringLiteral("$argon2id$")), qPrintable(stored().left(20)));
        // The second login is checked against the new hash, which shows that it was made from the
        // same password.
        QCOMPARE(login(email, QStringLiteral("old-password")).code(), 200);
        QCOMPARE(login(email, QStringLiteral("wrong-password")).code(), 400);
    }

    // A store that fails refuses (503): it neither waves requests through
    // unthrottled nor logs the client out (440).
    void storageErrorsAnswer503_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("request");
        QTest::newRow("token lookup") << QStringLiteral("tokens") << QStringLiteral("due date");
        QTest::newRow("code throttle") << QStringLiteral("throttle_hits") << QStringLiteral("code");
        QTest::newRow("reset throttle") << QStringLiteral("throttle_hits") << QStringLiteral("reset");
        QTest::newRow("login counter") << QStringLiteral("login_failures") << QStringLiteral("login");
    }

    void storageErrorsAnswer503()
    {
        QFETCH(QString, table);
        QFETCH(QString, request);
        // The account and its token are made before the table goes away, because signing up needs
        // working storage.
        const QString email = freshEmail(QStringLiteral("stored"));
        const QString token = signUp(email, QStringLiteral("owner-pw"), QStringLiteral("dev-S"));
        QVERIFY(!token.isEmpty());
        // An address without an account, so its code request would end in a mail if the failed
        // throttle let it through.
        const QString other = freshEmail(QStringLiteral("unmailed"));

        renameTable(table);
        int code = 0;
        if (request == QLatin1String("due date"))
            code = m_server.get("/ssr-user/dueDateTime", token).code();
        else if (request == QLatin1String("code"))
            code = m_server.get("/ssr-user/registerEmail/" + seg(other), {}, source(50)).code();
        else if (request == QLatin1String("reset"))
            code = reset(email, QStringLiteral("dev-S"), source(50)).code();
        else
            code = login(email, QStringLiteral("owner-pw"), source(50)).code();
        QCOMPARE(code, 503);
        // Both mail checks run for every row, but they tell most where a code or a reset was asked
        // for: a refused request must not have sent its mail first.
        QVERIFY(m_server.mailsTo(other).isEmpty());
        QVERIFY(resetMailTo(email).isEmpty());
    }

    // Request lines name their source by a keyed hash: the same for one
    // source, another for the next, and never the address; e-mail addresses
    // in database errors are masked.
    void logNamesSourcesByKeyedHashOnly()
    {
        const auto lastRequestLine = [&](const QHostAddress &from) {
            if (m_server.get("/app/version", {}, from).code() != 200)
                return QString();
            const QStringList lines = m_server.log().split(QLatin1Char('\n')).filter(QStringLiteral("/ssr/app/version"));
            return lines.isEmpty() ? QString() : lines.last();
        };
        const QRegularExpression tagShape(QStringLiteral("src=([0-9a-f]{16})"));
        const QString first = tagShape.match(lastRequestLine(source(70))).captured(1);
        const QString again = tagShape.match(lastRequestLine(source(70))).captured(1);
        const QString other = tagShape.match(lastRequestLine(source(71))).captured(1);
        QVERIFY(!first.isEmpty());
        QCOMPARE(again, first);
        QVERIFY(other != first);
        // The tag is 16 hex digits and the plain SHA-256 of the address has 64, so the tag is
        // compared with its beginning. A match would mean the hash has no key, and anyone could
        // work out the tag of a known address.
        const QString plain = QString::fromLatin1(
            QCryptographicHash::hash("127.0.0.70", QCryptographicHash::Sha256).toHex());
        QVERIFY(!plain.startsWith(first));

        if (testsUsePostgres()) {
            // A registration that loses a race: PostgreSQL quotes the row, address and all.
            const QString raced = freshEmail(QStringLiteral("raced"));
            QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(raced)).code(), 200);
            // Stands in for a race without a second client: the insert passes the server's own
            // checks and then fails in the database. The address is new, so the rows already there
            // satisfy the constraint and it can be added.
            QVERIFY(alter(QStringLiteral("ALTER TABLE users ADD CONSTRAINT lost_race CHECK (email_key <> '%1')")
                              .arg(raced.toLower())));
            const HttpResult lost = m_server.post("/ssr-user/register",
                                                  {{"email", raced}, {"passWord", "pw-raced"}, {"deviceId", "dev-1"},
                                                   {"randomCode", m_server.lastCodeFor(raced)}});
            // Dropped before the result is compared, so a failed comparison does not leave the
            // constraint in the table.
            QVERIFY(alter(QStringLiteral("ALTER TABLE users DROP CONSTRAINT lost_race")));
            QCOMPARE(lost.code(), 409);
            // The database error must have reached the log, or the checks for masked content would
            // pass without testing anything.
            QVERIFY(m_server.log().contains(QStringLiteral("lost_race")));
            QVERIFY(!m_server.log().contains(QStringLiteral("$argon2id$")));
        }
        const QString log = m_server.log();
        QVERIFY(!log.contains(QStringLiteral("127.0.0.7")));
        QVERIFY(!log.contains(QStringLiteral("@example.com"), Qt::CaseInsensitive));
    }

    // Forwarding headers name the source only when a trusted proxy sends them.
    void trustedProxiesNameTheSource_data()
    {
        // "from" is the address that connects and "countedAs" the one the server should take as
        // the source; both are last parts of 127.0.0.x.
        QTest::addColumn<int>("from");
        // A column of this type works only because Headers is declared as a metatype at the top.
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("countedAs");
        const QByteArray xff = "X-Forwarded-For";
        QTest::newRow("proxy, X-Forwarded-For") << 2 << Headers{{xff, "127.0.0.9"}} << 9;
        QTest::newRow("proxy, port and blanks") << 2 << Headers{{xff, " 127.0.0.9:5123 "}} << 9;
        QTest::newRow("proxy, address the client wrote") << 2 << Headers{{xff, "127.0.0.8, 127.0.0.9"}} << 9;
        QTest::newRow("proxy behind the proxy") << 2 << Headers{{xff, "127.0.0.9, 127.0.0.2"}} << 9;
        QTest::newRow("proxy, X-Real-IP") << 2 << Headers{{"X-Real-IP", "127.0.0.9"}} << 9;
        QTest::newRow("proxy, unreadable header") << 2 << Headers{{xff, "127.0.0.9, not-an-address"}} << 2;
        QTest::newRow("proxy, no header") << 2 << Headers{} << 2;
        QTest::newRow("stranger, X-Forwarded-For") << 3 << Headers{{xff, "127.0.0.9"}} << 3;
        QTest::newRow("stranger, X-Real-IP") << 3 << Headers{{"X-Real-IP", "127.0.0.9"}} << 3;
    }

    void trustedProxiesNameTheSource()
    {
        QFETCH(int, from);
        QFETCH(Headers, headers);
        QFETCH(int, countedAs);
        ServerProcess &server = behindProxy();
        const QString tag = sourceTag(server, from, headers);
        QVERIFY(!tag.isEmpty());
        // The second request comes straight from the expected address without headers. Both go to
        // the same server, so equal tags mean the same source.
        QCOMPARE(tag, sourceTag(server, countedAs));
        for (int other : {2, 3, 9}) {
            if (other != countedAs)
                QVERIFY(tag != sourceTag(server, other));
        }
    }

    void trustedProxyNeedsARange()
    {
        ServerProcess server;
        // A host name is not an address range, so the server must refuse to start rather than run
        // without the proxy setting.
        QVERIFY(!server.start({QStringLiteral("--trusted-proxy"), QStringLiteral("proxy.example")}));
        QVERIFY(server.log().contains(QStringLiteral("--trusted-proxy")));
    }

    // One IPv6 allocation (/48) is one source, however many /64 networks it splits into.
    void ipv6SourcesAreAlsoCountedPer48()
    {
        // Every connection here is IPv4 loopback, so an IPv6 client can be played only through the
        // header of a trusted proxy.
        ServerProcess &server = behindProxy();
        // Each attempt names a different account, so no count kept per account can cause the 429.
        const auto loginVia = [&](const QByteArray &client, int n) {
            const QByteArray body = QJsonDocument(QJsonObject{{"email", QStringLiteral("spray%1@example.com").arg(n)},
                                                              {"passWord", "x"}}).toJson(QJsonDocument::Compact);
            return httpRequest(server.port(), "POST", "/ssr/ssr-user/login", body, {{"X-Forwarded-For", client}},
                               source(2)).code();
        };
        // The number goes in as hexadecimal, so n = 29 gives 2001:db8:7:1d::1. Each client has a
        // /64 of its own, and all of them lie within 2001:db8:7::/48.
        for (int n = 0; n < 30; ++n)
            QCOMPARE(loginVia("2001:db8:7:" + QByteArray::number(n, 16) + "::1", n), 400);
        QCOMPARE(loginVia("2001:db8:7:ff::1", 30), 429);
        // The neighbouring /48 starts with a count of its own.
        QCOMPARE(loginVia("2001:db8:8::1", 31), 400);
    }

    // Attempts are counted before the slow hash: a burst of guesses sent at
    // once gets no more tries than guesses sent one by one.
    void burstOfGuessesStopsAtTheLock()
    {
        ServerProcess server;
        // With one worker the hashes run one after another, so most of the burst arrives while
        // earlier guesses are still waiting. Room for 64 jobs keeps a full queue from being what
        // refuses some of the 20.
        QVERIFY(server.start({QStringLiteral("--password-workers"), QStringLiteral("1"),
                              QStringLiteral("--max-password-jobs"), QStringLiteral("64")}));
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("burst@example.com")}, "right-pw\n"), 0);
        QList<QByteArray> guesses;
        for (int i = 0; i < 20; ++i)
            guesses << loginRequest(QStringLiteral("burst@example.com"), QStringLiteral("guess-%1").arg(i));
        const QList<int> codes = sendAtOnce(server.port(), guesses, source(60));
        // The two counts add up to all 20 requests, so a lost connection or any other answer fails
        // the case as well.
        QCOMPARE(codes.count(400), 5);
        QCOMPARE(codes.count(429), 15);
    }
};

// Gives the sockets and child processes a core application without needing a display.
QTEST_GUILESS_MAIN(TestServerAccounts)
#include "tst_server_accounts.moc"
