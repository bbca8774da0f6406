// The backend's API over real HTTP on loopback: one server process for the
// suite, its real SQLite file, codes read from its outbox. Time is moved by
// rewriting stored times in the database.
#include "ServerHarness.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace {

QByteArray seg(const QString &value)
{
    return QUrl::toPercentEncoding(value, "!$&'()*+,;=:@");
}

// Reads the due date in the form the server shows it, as local time with whole seconds. Text in
// another form, including an empty answer, gives an invalid QDateTime rather than an error.
QDateTime parseShown(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and they share one database, so
// what a test leaves behind is seen by the next. Tests stay apart by taking a new address from
// freshEmail(). Those that rewrite whole tables, such as email_codes or login_failures, do it
// between their own requests. Tokens and passwords gathered on the way are searched for in the log
// at the end.
class TestServerApi : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase and stopped in cleanupTestCase. Tests that need a restart or other
    // settings create their own ServerProcess instead, so the accounts and tokens used here stay
    // valid.
    ServerProcess m_server;
    QStringList m_secrets; // tokens, passwords, addresses and codes that the log must never show
    // Number behind the last address handed out. It is never reset, so two tests cannot get the
    // same one.
    int m_counter = 0;

    QString freshEmail(const QString &stem = QStringLiteral("user"))
    {
        return QStringLiteral("%1.%2@Example.com").arg(stem).arg(++m_counter);
    }

    // The sign-up road: code by outbox, then register. Returns the token.
    QString signUp(const QString &email, const QString &password, const QJsonValue &deviceId = QStringLiteral("dev-A"))
    {
        const HttpResult sent = m_server.get("/ssr-user/registerEmail/" + seg(email));
        // code() is the result inside the JSON reply, not the HTTP status: refusals from the API
        // arrive with HTTP status 200, so checking the status alone would let them through.
        if (sent.code() != 200)
            return {};
        // Must come after the request above has succeeded, as that request puts the code in the
        // outbox.
        const QString code = m_server.lastCodeFor(email);
        const HttpResult reg = m_server.post("/ssr-user/register",
                                             {{"email", email}, {"passWord", password},
                                              {"deviceId", deviceId}, {"randomCode", code}});
        if (reg.code() != 200)
            return {};
        // Reached only when the account exists. A failed step returns an empty string earlier,
        // which callers test with isEmpty().
        m_secrets << email << password << code << reg.data().toString();
        return reg.data().toString();
    }

    // Logs in and returns the new token, or an empty string when refused. A refusal counts towards
    // the lock on the address, and a success clears that count. Only the token is noted as a
    // secret here; a password that did not go through signUp() has to be added by the caller if
    // the log is to be searched for it.
    QString login(const QString &email, const QString &password)
    {
        const HttpResult r = m_server.post("/ssr-user/login", {{"email", email}, {"passWord", password}});
        if (r.code() != 200)
            return {};
        m_secrets << r.data().toString();
        return r.data().toString();
    }

    // Makes sure the administrator exists and returns a new token for it. It may be called any
    // number of times: the first call creates the account, later ones find it and set the same
    // password again. The fresh login matters, because one test expires the tokens this account
    // already holds.
    QString adminToken()
    {
        const QString email = QStringLiteral("root@example.com");
        const QString password = QStringLiteral("Adm1n-secret!");
        m_secrets << email << password;
        // The tool reads the password from standard input, ended by a newline. It works on the
        // database of the running server, so the login below sees the account without a restart.
        if (m_server.runTool({QStringLiteral("--add-admin"), email}, password.toUtf8() + "\n") != 0)
            return {};
        return login(email, password);
    }

    // Asks the server rather than the database, so a comparison of two results covers what a
    // client would see. The token must still be valid, otherwise the result is an invalid date.
    QDateTime dueOf(const QString &token)
    {
        return parseShown(m_server.get("/ssr-user/dueDateTime", token).data().toString());
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so no test has to
    // check that the server is up.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), 0); // no built-in account
    }

    void cleanupTestCase() { m_server.stop(); }

    // Follows one new account through sign-up, a second login and the figures a client reads
    // afterwards, checking both the replies and what was stored.
    void signUpLoginAndAccountFigures()
    {
        const QString email = freshEmail();
        // Taken before the sign-up, so that the trial's end can be at most the time of these
        // requests later than this moment plus three days.
        const QDateTime before = QDateTime::currentDateTime();
        const QString token = signUp(email, QStringLiteral("pw-first-1"));
        QVERIFY(!token.isEmpty());
        // 64 lower-case hex digits, which is 32 bytes written as text.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
        // Only a hash of the token is stored: its SHA-256, never the token.
        const QString tokenHash =
            QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
        // The same column is asked twice: the token as sent must find no row, and its hash exactly
        // one. The hash is taken over the 64 characters of the token, not over the 32 bytes they
        // spell.
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM tokens WHERE token_hash = ?"), {token}).toInt(), 0);
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM tokens WHERE token_hash = ?"), {tokenHash}).toInt(), 1);
        // The email column keeps the spelling used at sign-up, so the mixed-case address matches
        // here. Lookups that ignore case use email_key, which holds the lower-case form.
        const QString stored = m_server.sqlValue(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"), {email}).toString();
        // Argon2id with at least 19 MiB and two passes.
        const auto cost = QRegularExpression(QStringLiteral("^\\$argon2id\\$v=19\\$m=(\\d+),t=(\\d+),p=\\d+\\$")).match(stored);
        // On a mismatch only the first 40 characters are printed, enough to see the scheme and its
        // cost settings.
        QVERIFY2(cost.hasMatch(), qPrintable(stored.left(40)));
        // The m value counts KiB, so 19 MiB is 19 * 1024 = 19456.
        QVERIFY(cost.captured(1).toInt() >= 19 * 1024);
        QVERIFY(cost.captured(2).toInt() >= 2);
        QVERIFY(!stored.contains(QStringLiteral("pw-first-1")));

        // E-mail is case-insensitive for login, and each login is a new token.
        const QString second = login(email.toUpper(), QStringLiteral("pw-first-1"));
        QVERIFY(!second.isEmpty());
        QVERIFY(second != token);

        // Trial of three days.
        const QDateTime due = dueOf(second);
        QVERIFY(due.isValid());
        // Up to a minute of difference is accepted, for the time the requests take and for the
        // fractions of a second that the shown date lacks.
        QVERIFY(qAbs(due.secsTo(before.addDays(3))) < 60);

        const HttpResult traffic = m_server.get("/ssr-user/getLl", second);
        QCOMPARE(traffic.code(), 200);
        const QJsonObject figures = traffic.data().toObject();
        // isDouble() is how Qt marks a JSON number, whole ones included. A figure sent as text,
        // such as "200", fails here even though it reads the same.
        for (const char *key : {"resetDay", "total", "used"})
            QVERIFY2(figures.value(QLatin1String(key)).isDouble(), key);
        QCOMPARE(figures.value("total").toInt(), 200);
        QVERIFY(figures.value("resetDay").toInt() >= 1 && figures.value("resetDay").toInt() <= 31);

        const HttpResult packages = m_server.get("/ssr-pay-order/goodList", second);
        QCOMPARE(packages.code(), 200);
        const QJsonArray list = packages.data().toArray();
        // The packages come from the seed, so this number has to change along with it. The startup
        // test counts the same rows in the database.
        QCOMPARE(list.size(), 3);
        for (const QJsonValue &p : list) {
            QVERIFY(p.toObject().value("name").isString());
            QVERIFY(p.toObject().value("amount").isDouble());
            QVERIFY(p.toObject().value("showAmount").isDouble());
        }
        // Whole numbers travel as integers, so the client shows "30", not "30.0".
        QVERIFY(packages.body.contains("\"amount\":30,") || packages.body.contains("\"amount\":30}"));

        // Sent without a token: the version can be read before anyone has logged in.
        const HttpResult version = m_server.get("/app/version");
        QCOMPARE(version.code(), 200);
        QCOMPARE(version.data().toObject().value("version").toString(), QStringLiteral("1.0.3"));
        QVERIFY(!version.data().toObject().value("filePath").toString().isEmpty());
    }

    void linesAndConfigurationForBothModes()
    {
        const QString token = signUp(freshEmail(), QStringLiteral("pw-lines"));
        const HttpResult lines = m_server.get("/ssr-line/lines", token);
        QCOMPARE(lines.code(), 200);
        const QJsonArray list = lines.data().toArray();
        QCOMPARE(list.size(), 5);
        for (const QJsonValue &v : list) {
            const QJsonObject line = v.toObject();
            QVERIFY(line.value("id").isDouble());
            QVERIFY(line.value("userCount").isDouble());
            QVERIFY(line.value("status").isDouble());
            for (const char *key : {"lineName", "lineRegion", "ssrAddress", "tags"})
                QVERIFY2(line.value(QLatin1String(key)).isString(), key);
        }
        QCOMPARE(list[0].toObject().value("ssrAddress").toString(), QStringLiteral("127.0.0.1"));
        // Kept for the end of the test, to show that fetching configurations leaves the number
        // alone.
        const int usersBefore = list[0].toObject().value("userCount").toInt();

        for (int mode : {1, 2}) {
            const HttpResult r = m_server.get("/ssr-line/v2rayConfig/1/" + QByteArray::number(mode), token);
            QCOMPARE(r.code(), 200);
            QVERIFY(r.data().isString());
            // The configuration travels as a string that itself contains JSON, so it needs a
            // second parse. If that fails, the object is empty and the comparisons below fail
            // without a crash, because missing keys and array entries read as empty values.
            const QJsonObject config = QJsonDocument::fromJson(r.data().toString().toUtf8()).object();
            const QJsonObject inbound = config.value("inbounds").toArray().at(0).toObject();
            QCOMPARE(inbound.value("protocol").toString(), QStringLiteral("socks"));
            QCOMPARE(inbound.value("listen").toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(inbound.value("port").toInt(), 10808);
            QCOMPARE(inbound.value("settings").toObject().value("udp").toBool(), true);
            const QJsonObject proxy = config.value("outbounds").toArray().at(0).toObject();
            QCOMPARE(proxy.value("protocol").toString(), QStringLiteral("vmess"));
            const QJsonObject server = proxy.value("settings").toObject().value("vnext").toArray().at(0).toObject();
            QCOMPARE(server.value("port").toInt(), 28801);
            // The routing part is turned back into text so that a rule is found at whatever depth
            // it stands.
            const QString rules = QString::fromUtf8(QJsonDocument(config.value("routing").toObject()).toJson());
            // Comparing with mode == 1 tests both directions: the rule must be there in mode 1 and
            // must be absent in mode 2.
            QCOMPARE(rules.contains(QStringLiteral("geosite:cn")), mode == 1);
            QCOMPARE(rules.contains(QStringLiteral("geoip:private")), mode == 1);
        }
        // Users online come from the line servers' reports, not from configuration fetches.
        const int usersAfter = m_server.get("/ssr-line/lines", token).data().toArray()[0].toObject().value("userCount").toInt();
        QCOMPARE(usersAfter, usersBefore);
    }

    // Orders package 3, opens its page, pays and pays again, reading the due date after each step
    // to see which of them changes it.
    void rechargeAndPaymentPageExtendOnce()
    {
        const QString token = signUp(freshEmail(), QStringLiteral("pw-pay"));
        const QDateTime due = dueOf(token);

        const HttpResult order = m_server.get("/ssr-pay-order/recharge2/3", token);
        QCOMPARE(order.code(), 200);
        const QUrl page(order.data().toString());
        // QUrl::port() gives -1 when the address has no port, so this also shows that the link
        // names the running server's port explicitly.
        QCOMPARE(page.port(), int(m_server.port()));
        QVERIFY(page.path().startsWith(QStringLiteral("/ssr/pay/")));

        // From here on requests go straight to the page and carry no token: the path of the order
        // is all that viewing or paying needs. httpRequest() takes the whole path including /ssr,
        // which the paths given to m_server.get() leave out.
        const QByteArray target = page.path().toUtf8();
        const HttpResult shown = httpRequest(m_server.port(), "GET", target);
        QCOMPARE(shown.httpStatus, 200);
        QVERIFY(shown.contentType.startsWith("text/html"));
        // The page must name the ordered package, here the yearly one.
        QVERIFY(QString::fromUtf8(shown.body).contains(QStringLiteral("年度套餐")));
        QCOMPARE(dueOf(token), due); // looking at the page pays nothing

        const HttpResult paid = httpRequest(m_server.port(), "POST", target);
        QCOMPARE(paid.httpStatus, 200);
        QVERIFY(QString::fromUtf8(paid.body).contains(QStringLiteral("支付成功")));
        const QDateTime extended = dueOf(token);
        // Counted in calendar months from the old due date, not in days from today. A due date of
        // 29 February 2028 would move to 28 February 2029, where adding 365 days or more could
        // land elsewhere.
        QCOMPARE(extended, due.addMonths(12));

        // Paying the same order again changes nothing.
        const HttpResult again = httpRequest(m_server.port(), "POST", target);
        // The second payment is answered with a page saying the order is already paid. The due
        // date below is compared with the extended one, so another twelve months would show.
        QVERIFY(QString::fromUtf8(again.body).contains(QStringLiteral("已支付")));
        QCOMPARE(dueOf(token), extended);

        // An order page is HTML for a browser, so an unknown order gives a real HTTP 404. The API
        // call below reports its 404 inside a reply.
        QCOMPARE(httpRequest(m_server.port(), "GET", "/ssr/pay/0123456789abcdef0123456789abcdef").httpStatus, 404);
        QCOMPARE(m_server.get("/ssr-pay-order/recharge2/4", token).code(), 404);
        QVERIFY(m_server.get("/ssr-pay-order/recharge2/0", token).code() != 200);
    }

    // Without a payment provider and without --demo-payments nothing can be
    // paid: ordering answers the text the client shows, and the page of an
    // order taken earlier has no button and refuses the form.
    void paymentsNeedDemoFlagOrProvider()
    {
        // A server of its own, because the setting can only be changed here by stopping and
        // starting it again. The account and the order made now are still in its database after
        // the restart.
        ServerProcess server;
        QVERIFY(server.start());
        const QString email = QStringLiteral("payer@example.com");
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), email}, "pw-payer\n"), 0);
        const QString token = server.post("/ssr-user/login", {{"email", email}, {"passWord", "pw-payer"}}).data().toString();
        const HttpResult order = server.get("/ssr-pay-order/recharge2/1", token);
        QCOMPARE(order.code(), 200);
        // Only the path is kept. The port is read again from the new process, so the test does not
        // depend on both runs using the same one.
        const QByteArray target = QUrl(order.data().toString()).path().toUtf8();
        server.stop();

        // Set while the server is stopped, so that the next start picks it up.
        server.setDemoPayments(false);
        QVERIFY(server.start());
        // The token from before the restart is used on purpose: sessions are stored in the
        // database and outlive the process. The date is kept as text, since it only has to be
        // equal later.
        const QString due = server.get("/ssr-user/dueDateTime", token).data().toString();
        const HttpResult refused = server.get("/ssr-pay-order/recharge2/1", token);
        QCOMPARE(refused.code(), 503);
        QCOMPARE(refused.text(), QStringLiteral("支付通道未开通"));
        // The price list stays readable, even without a token; only ordering and paying are
        // closed.
        QCOMPARE(server.get("/ssr-pay-order/goodList").code(), 200);

        const HttpResult page = httpRequest(server.port(), "GET", target);
        QCOMPARE(page.httpStatus, 200);
        QVERIFY(QString::fromUtf8(page.body).contains(QStringLiteral("支付通道未开通")));
        QVERIFY(!page.body.contains("<form"));
        // Posting to the page directly, as a form opened before the restart would do, must be
        // refused by the server itself. Leaving out the button is not enough.
        QCOMPARE(httpRequest(server.port(), "POST", target).httpStatus, 403);
        QCOMPARE(server.get("/ssr-user/dueDateTime", token).data().toString(), due);
        // Asks for all orders, so a payment recorded without any change to the due date would be
        // noticed too.
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM orders WHERE paid_at IS NOT NULL")).toInt(), 0);
    }

    // Goes through what an administrator can do with another account: look it up, extend it while
    // active and after it has run out, and the refusals in between. The last part covers the
    // command that makes administrators.
    void administratorFindsAndTopsUp()
    {
        const QString email = freshEmail(QStringLiteral("customer"));
        const QString user = signUp(email, QStringLiteral("pw-cust"));
        const QString admin = adminToken();
        QVERIFY(!admin.isEmpty());

        // Searched in lower case, while the reply below must show the address as it was typed at
        // sign-up.
        const HttpResult found = m_server.get("/ssr-user/findByEmail/" + seg(email.toLower()), admin);
        QCOMPARE(found.code(), 200);
        const QJsonObject account = found.data().toObject();
        QCOMPARE(account.value("email").toString(), email);
        // This reply writes dates with a T between day and time, unlike the due date request,
        // which uses a space. parseShown() would therefore not read these.
        const QRegularExpression isoShape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
        QVERIFY(isoShape.match(account.value("createTime").toString()).hasMatch());
        QVERIFY(isoShape.match(account.value("dueDate").toString()).hasMatch());

        const HttpResult missing = m_server.get("/ssr-user/findByEmail/" + seg(QStringLiteral("nobody@example.com")), admin);
        QVERIFY(missing.code() != 200);
        // A refusal must not carry an account object that a client could take for a result.
        QVERIFY(!missing.data().isObject());

        // Top-up runs from the current due date while it is in the future...
        const QDateTime due = dueOf(user);
        // The last segment selects the period: 1 adds one month, and 2, used further down, adds
        // three.
        const HttpResult month = m_server.get("/ssr-user/topUp/" + seg(email) + "/1", admin);
        QCOMPARE(month.code(), 200);
        QVERIFY(month.text().contains(QStringLiteral("充值成功")));
        QCOMPARE(dueOf(user), due.addMonths(1));

        // ...and from now once it has passed.
        m_server.sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email = ?"),
                     {QDateTime::currentSecsSinceEpoch() - 10 * 86400, email});
        // Taken after the due date was moved ten days back. If the server counted from that old
        // date, the result would be 10 * 86400 = 864000 seconds too early, far beyond the 60
        // allowed below.
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(m_server.get("/ssr-user/topUp/" + seg(email) + "/2", admin).code(), 200);
        QVERIFY(qAbs(dueOf(user).secsTo(now.addMonths(3))) < 60);

        // A period that does not exist and an account that does not exist are both refused.
        QVERIFY(m_server.get("/ssr-user/topUp/" + seg(email) + "/4", admin).code() != 200);
        QVERIFY(m_server.get("/ssr-user/topUp/" + seg(QStringLiteral("nobody@example.com")) + "/1", admin).code() != 200);

        // --add-admin promotes an existing account and sets its password.
        const QString promoted = freshEmail(QStringLiteral("promoted"));
        // The account is created as an ordinary user first, so that the command meets an existing
        // row.
        QVERIFY(!signUp(promoted, QStringLiteral("pw-before")).isEmpty());
        // Added by hand, because this password is set by the tool and never passes through
        // signUp().
        m_secrets << QStringLiteral("pw-after");
        // The address is given in upper case to show that the tool finds the account by its
        // lower-case key.
        QCOMPARE(m_server.runTool({QStringLiteral("--add-admin"), promoted.toUpper()}, "pw-after\n"), 0);
        const QString promotedToken = login(promoted, QStringLiteral("pw-after"));
        // Only administrators may search, so a 200 here proves the promotion as well as the new
        // password.
        QCOMPARE(m_server.get("/ssr-user/findByEmail/" + seg(email), promotedToken).code(), 200);
        // One row means the account was changed in place. A second one would appear if the tool
        // had taken the upper-case spelling for a new address.
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users WHERE email_key = ?"),
                                   {promoted.toLower()}).toInt(), 1);

        // Without a password on standard input nothing is created.
        QVERIFY(m_server.runTool({QStringLiteral("--add-admin"), QStringLiteral("empty@example.com")}, "") != 0);
        QVERIFY(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users WHERE email_key = 'empty@example.com'")).toInt() == 0);
    }

    // The user asks about their own account, so the refusal rests on the missing role and not on
    // whose data it is. The due date is compared afterwards, because a 403 alone would not show
    // that the top-up was left undone.
    void nonAdministratorIsRefused()
    {
        const QString email = freshEmail();
        const QString token = signUp(email, QStringLiteral("pw-plain"));
        const QDateTime due = dueOf(token);
        const HttpResult find = m_server.get("/ssr-user/findByEmail/" + seg(email), token);
        QCOMPARE(find.code(), 403);
        QVERIFY(!find.data().isObject());
        QCOMPARE(m_server.get("/ssr-user/topUp/" + seg(email) + "/3", token).code(), 403);
        QCOMPARE(dueOf(token), due);
    }

    // Compares code, text and data of both refusals. Any difference would tell the caller which
    // addresses are registered. One failure per address stays well below the five that lock it.
    void wrongPasswordAndUnknownAccountLookAlike()
    {
        const QString email = freshEmail();
        QVERIFY(!signUp(email, QStringLiteral("right-pw")).isEmpty());
        const HttpResult wrong = m_server.post("/ssr-user/login", {{"email", email}, {"passWord", "wrong-pw"}});
        const HttpResult unknown = m_server.post("/ssr-user/login", {{"email", "ghost@example.com"}, {"passWord", "wrong-pw"}});
        QVERIFY(wrong.code() != 200);
        QCOMPARE(unknown.code(), wrong.code());
        QCOMPARE(unknown.text(), wrong.text());
        QCOMPARE(unknown.data(), wrong.data());
    }

    // Locks a real and a missing account in the same way, then ends the lock through the database
    // and checks that a successful login starts the count afresh.
    void repeatedLoginFailuresAreSlowedDown()
    {
        const QString email = freshEmail();
        QVERIFY(!signUp(email, QStringLiteral("right-pw")).isEmpty());
        for (const QString &address : {email, QStringLiteral("ghost.locked@example.com")}) {
            // All five failures still get the ordinary 400. The lock shows from the sixth attempt
            // on, which is why the right password is tried only after this loop.
            for (int i = 0; i < 5; ++i)
                QCOMPARE(m_server.post("/ssr-user/login", {{"email", address}, {"passWord", "bad"}}).code(), 400);
        }
        // Locked now: even the right password is turned away, and a missing
        // account is locked exactly the same way.
        const HttpResult locked = m_server.post("/ssr-user/login", {{"email", email}, {"passWord", "right-pw"}});
        const HttpResult ghost = m_server.post("/ssr-user/login", {{"email", "ghost.locked@example.com"}, {"passWord", "x"}});
        QCOMPARE(locked.code(), 429);
        QCOMPARE(ghost.code(), locked.code());
        QCOMPARE(ghost.text(), locked.text());

        // Stands in for waiting: a lock that ended at time 0 is long over. The count of failures
        // is not touched here, so clearing it is left to the login that follows.
        m_server.sql(QStringLiteral("UPDATE login_failures SET locked_until = 0"));
        QVERIFY(!login(email, QStringLiteral("right-pw")).isEmpty());
        // A success clears the count: one more failure does not lock again.
        QCOMPARE(m_server.post("/ssr-user/login", {{"email", email}, {"passWord", "bad"}}).code(), 400);
        QVERIFY(!login(email, QStringLiteral("right-pw")).isEmpty());
    }

    // Each row is one path that needs a token, and Qt Test runs the test below once for each. The
    // paths must be valid in all other respects, since the test expects 200 from them with a good
    // token.
    void missingUnknownOrExpiredTokenGives440_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("lines") << QByteArray("/ssr-line/lines");
        QTest::newRow("config") << QByteArray("/ssr-line/v2rayConfig/1/2");
        QTest::newRow("due date") << QByteArray("/ssr-user/dueDateTime");
        QTest::newRow("traffic") << QByteArray("/ssr-user/getLl");
        QTest::newRow("recharge") << QByteArray("/ssr-pay-order/recharge2/1");
        // The @ is written as %40 here because seg() leaves it alone, so this form of the address
        // gets tested as well. The account exists by then, as the test calls adminToken() first.
        QTest::newRow("find") << QByteArray("/ssr-user/findByEmail/root%40example.com");
        QTest::newRow("top-up") << QByteArray("/ssr-user/topUp/root%40example.com/1");
    }

    void missingUnknownOrExpiredTokenGives440()
    {
        QFETCH(QByteArray, path);
        const QString admin = adminToken();
        QVERIFY(!admin.isEmpty());
        // Shows that the path works with a valid token, so that the 440 further down can only come
        // from the token.
        QCOMPARE(m_server.get(path, admin).code(), 200);

        const QString unknown = QString(64, QLatin1Char('a'));
        // Expires all tokens of this account by one second. The one in admin thereby turns into
        // the expired case, and the next row has to log in again.
        m_server.sql(QStringLiteral("UPDATE tokens SET expires_at = ? WHERE user_id = "
                                    "(SELECT id FROM users WHERE email_key = 'root@example.com')"),
                     {QDateTime::currentSecsSinceEpoch() - 1});
        // Four cases: no token text at all, one of the right shape that was never issued, one with
        // quotes that must be treated as plain data in the query, and the one that has just
        // expired.
        for (const QString &token : {QString(), unknown, QStringLiteral("' OR 1=1 --"), admin}) {
            const HttpResult r = m_server.get(path, token);
            QCOMPARE(r.httpStatus, 200);
            QCOMPARE(r.code(), 440);
            // The message has to contain at least one Chinese character, as it is meant to be
            // shown to the user.
            QVERIFY(r.text().contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))));
        }
    }

    // A reset hands out a one-time password and leaves the real one in force. The test checks who
    // may ask for it, that it works once, and that the owner notices no change.
    void resetPasswordOnlyFromTheRegisteringDevice()
    {
        const QString email = freshEmail();
        const QString token = signUp(email, QStringLiteral("pw-orig"), QStringLiteral("device-42"));
        const HttpResult other = m_server.get("/ssr-user/resetPassword/" + seg(email) + "/device-43");
        QVERIFY(other.code() != 200);
        QVERIFY(!other.text().isEmpty());
        // An unknown address gets the same text as a wrong device, so the answer does not reveal
        // whether the account exists.
        QCOMPARE(m_server.get("/ssr-user/resetPassword/" + seg(QStringLiteral("ghost@example.com")) + "/device-42").text(),
                 other.text());
        QVERIFY(!login(email, QStringLiteral("pw-orig")).isEmpty()); // untouched

        // The client's road: reset, then log in with the value it announces.
        QCOMPARE(m_server.get("/ssr-user/resetPassword/" + seg(email.toLower()) + "/device-42").code(), 200);
        // The server returns no password to use here: the client announces this fixed value, so
        // both sides have to agree on it.
        QVERIFY(!login(email, QStringLiteral("907381")).isEmpty());
        // Once only; the owner's password and sessions stay as they were.
        QVERIFY(login(email, QStringLiteral("907381")).isEmpty());
        // The token from the sign-up still works, so neither the reset nor the login with the
        // one-time password has ended older sessions.
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 200);
        QVERIFY(!login(email, QStringLiteral("pw-orig")).isEmpty());

        // An account registered without a device id cannot be reset with the text "null".
        const QString noDevice = freshEmail();
        // Here deviceId is sent as JSON null. If the server stored that as text, the path ending
        // in /null would match it and allow a reset.
        QVERIFY(!signUp(noDevice, QStringLiteral("pw-nodev"), QJsonValue::Null).isEmpty());
        QVERIFY(m_server.get("/ssr-user/resetPassword/" + seg(noDevice) + "/null").code() != 200);
        QVERIFY(!login(noDevice, QStringLiteral("pw-nodev")).isEmpty());
    }

    // Takes one address through the whole life of a code: sent, held back, used up by wrong
    // attempts, replaced, expired and finally spent. The steps build on each other, so their order
    // cannot be changed freely.
    void verificationCodeRules()
    {
        const QString email = freshEmail(QStringLiteral("code"));
        const QByteArray sendPath = "/ssr-user/registerEmail/" + seg(email);
        QCOMPARE(m_server.get(sendPath).code(), 200);
        const QString code = m_server.lastCodeFor(email);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch());
        // Noted here because this test sends its own requests and does not use signUp().
        m_secrets << email << code;

        // Flood: one code per address per minute, also when the case differs.
        const HttpResult flood = m_server.get("/ssr-user/registerEmail/" + seg(email.toUpper()));
        QCOMPARE(flood.code(), 429);
        // The reply alone is not enough: the outbox must still hold a single mail.
        QCOMPARE(m_server.mailsTo(email).size(), 1);

        // Registers with everything fixed except the code, so the differing answers below can only
        // come from the code or from the state of the address.
        auto registerWith = [&](const QString &c) {
            return m_server.post("/ssr-user/register", {{"email", email}, {"passWord", "pw-code"},
                                                        {"deviceId", "dev"}, {"randomCode", c}});
        };
        // The wrong code must differ from the real one, which is random. 000000 is used unless
        // that happens to be the code, and then 111111.
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(registerWith(wrong).code(), 400);
        // Five wrong attempts spend the code.
        QCOMPARE(registerWith(code).code(), 400);

        // A minute later a new code replaces the old one.
        m_server.sql(QStringLiteral("UPDATE email_codes SET sent_at = sent_at - 61"));
        QCOMPARE(m_server.get(sendPath).code(), 200);
        QCOMPARE(m_server.mailsTo(email).size(), 2);
        const QString fresh = m_server.lastCodeFor(email);
        m_secrets << fresh;

        // Ten minutes on, it has expired.
        m_server.sql(QStringLiteral("UPDATE email_codes SET expires_at = ?"), {QDateTime::currentSecsSinceEpoch() - 1});
        const HttpResult expired = registerWith(fresh);
        QCOMPARE(expired.code(), 400);
        // An expired code is named as such, so the user knows to ask for a new one and does not
        // look for a typing error.
        QVERIFY(expired.text().contains(QStringLiteral("过期")));

        // Makes the same code valid again for ten minutes, so that the successful registration
        // below uses it and needs no third mail.
        m_server.sql(QStringLiteral("UPDATE email_codes SET expires_at = ?"), {QDateTime::currentSecsSinceEpoch() + 600});
        // Two random six-digit codes can be equal. In that case this attempt would register the
        // account and the next line would fail, so it is left out.
        if (fresh != code)
            QCOMPARE(registerWith(code).code(), 400); // the replaced code no longer counts
        QCOMPARE(registerWith(fresh).code(), 200);
        // 409 rather than 400: a registered address is reported as taken even though the code is
        // no longer valid either.
        QCOMPARE(registerWith(fresh).code(), 409); // spent, and the address is taken

        // No code, or an address already registered.
        const HttpResult noCode = m_server.post("/ssr-user/register", {{"email", "never-sent@example.com"}, {"passWord", "x"},
                                                                     {"deviceId", "d"}, {"randomCode", "123456"}});
        QCOMPARE(noCode.code(), 400);
        // The other spelling of the registered address is recognised too, so no code goes out for
        // it.
        QCOMPARE(m_server.get("/ssr-user/registerEmail/" + seg(email.toLower())).code(), 409);
    }

    // Separates three refusals for a configuration: a line that does not exist, a mode that does
    // not exist, and an account whose time has run out.
    void expiredSubscriptionAndUnknownLineOrMode()
    {
        const QString email = freshEmail();
        const QString token = signUp(email, QStringLiteral("pw-exp"));
        QCOMPARE(m_server.get("/ssr-line/v2rayConfig/99/1", token).code(), 404);
        QVERIFY(!m_server.get("/ssr-line/v2rayConfig/99/1", token).text().isEmpty());
        QCOMPARE(m_server.get("/ssr-line/v2rayConfig/1/3", token).code(), 400);
        QCOMPARE(m_server.get("/ssr-line/v2rayConfig/1/0", token).code(), 400);

        m_server.sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email = ?"),
                     {QDateTime::currentSecsSinceEpoch() - 1, email});
        const HttpResult expired = m_server.get("/ssr-line/v2rayConfig/1/1", token);
        // The client gets code 500 with a text about topping up, not the 440 of an expired token,
        // since the login itself is still good.
        QCOMPARE(expired.code(), 500);
        QVERIFY(expired.text().contains(QStringLiteral("充值")));
        // The same token can still read the due date, so the user stays logged in and is able to
        // renew.
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 200);
    }

    // One row per malformed request, with the code and the exact text expected. Paths are written
    // out in full and already encoded, so what is sent is exactly what stands here.
    void badInputGivesAClearRefusal_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // Set for endpoints that ask for a login, so that the request gets past the token check
        // and the refusal comes from the bad input instead of being a 440.
        QTest::addColumn<bool>("asAdmin");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        const QByteArray tenKb(10 * 1024, 'a');
        QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/ssr/nothing/here") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        QTest::newRow("outside /ssr") << QByteArray("GET") << QByteArray("/etc/passwd") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        // The path is matched as it was sent. Neither this slash nor the dot segments below are
        // tidied into the valid /ssr/app/version.
        QTest::newRow("doubled slash") << QByteArray("GET") << QByteArray("/ssr//app/version") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        QTest::newRow("extra segment") << QByteArray("GET") << QByteArray("/ssr/app/version/x") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        QTest::newRow("dot segments") << QByteArray("GET") << QByteArray("/ssr/ssr-user/../app/version") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        // A missing value does not count as an empty parameter: the path simply matches no
        // endpoint, so it gives 404 and not 400.
        QTest::newRow("empty parameter") << QByteArray("GET") << QByteArray("/ssr/ssr-user/registerEmail/") << QByteArray() << false
            << 404 << QStringLiteral("接口不存在");
        QTest::newRow("encoded slash in e-mail") << QByteArray("GET") << QByteArray("/ssr/ssr-user/registerEmail/a%2F..%2F..%2Fx%40y.com") << QByteArray() << false
            << 400 << QStringLiteral("邮箱格式不正确");
        QTest::newRow("encoded slash in device") << QByteArray("GET") << QByteArray("/ssr/ssr-user/resetPassword/a%40b.com/..%2F..%2Fdev") << QByteArray() << false
            << 400 << QStringLiteral("邮箱未注册或当前设备不是注册设备，无法重置密码");
        // Decodes to ' OR '1'='1, which the address check turns away before any account is looked
        // up.
        QTest::newRow("quotes in e-mail") << QByteArray("GET") << QByteArray("/ssr/ssr-user/findByEmail/%27%20OR%20%271%27%3D%271") << QByteArray() << true
            << 400 << QStringLiteral("邮箱格式不正确");
        QTest::newRow("quoted e-mail address") << QByteArray("GET") << QByteArray("/ssr/ssr-user/findByEmail/x%27%20OR%201%3D1%20--%40example.com") << QByteArray() << true
            << 400 << QStringLiteral("邮箱格式不正确");
        QTest::newRow("quote in line id") << QByteArray("GET") << QByteArray("/ssr/ssr-line/v2rayConfig/1%27%20OR%20%271/2") << QByteArray() << true
            << 400 << QStringLiteral("线路编号无效");
        QTest::newRow("negative line id") << QByteArray("GET") << QByteArray("/ssr/ssr-line/v2rayConfig/-1/2") << QByteArray() << true
            << 400 << QStringLiteral("线路编号无效");
        // Twenty nines exceed even an unsigned 64-bit number, whose maximum is
        // 18446744073709551615, so the conversion must report failure and not wrap round to some
        // other line.
        QTest::newRow("huge line id") << QByteArray("GET") << QByteArray("/ssr/ssr-line/v2rayConfig/99999999999999999999/2") << QByteArray() << true
            << 400 << QStringLiteral("线路编号无效");
        // The bytes FF and FE never occur in UTF-8. The text differs from that of a bad address
        // because decoding already fails.
        QTest::newRow("invalid UTF-8 in e-mail") << QByteArray("GET") << QByteArray("/ssr/ssr-user/registerEmail/%FF%FE%40c.com") << QByteArray() << false
            << 400 << QStringLiteral("参数格式错误");
        QTest::newRow("NUL in e-mail") << QByteArray("GET") << QByteArray("/ssr/ssr-user/registerEmail/a%00b%40c.com") << QByteArray() << false
            << 400 << QStringLiteral("邮箱格式不正确");
        // Over-long values have a text of their own and are refused before their format is looked
        // at; otherwise this one, having no @, would be reported as a bad address.
        QTest::newRow("10 kB e-mail") << QByteArray("GET") << "/ssr/ssr-user/registerEmail/" + tenKb << QByteArray() << false
            << 400 << QStringLiteral("参数过长");
        QTest::newRow("10 kB top-up") << QByteArray("GET") << "/ssr/ssr-user/topUp/" + tenKb + "/1" << QByteArray() << true
            << 400 << QStringLiteral("参数过长");
        QTest::newRow("10 kB device") << QByteArray("GET") << "/ssr/ssr-user/resetPassword/a%40b.com/" + tenKb << QByteArray() << false
            << 400 << QStringLiteral("参数过长");
        // Made of digits, so that only its length can be the reason for the refusal.
        QTest::newRow("10 kB package") << QByteArray("GET") << "/ssr/ssr-pay-order/recharge2/" + QByteArray(10240, '1') << QByteArray() << true
            << 400 << QStringLiteral("参数过长");
        // A known path with the wrong method gives 405, which keeps it apart from the 404 of an
        // unknown path.
        QTest::newRow("GET on a POST endpoint") << QByteArray("GET") << QByteArray("/ssr/ssr-user/login") << QByteArray() << false
            << 405 << QStringLiteral("请求方法不支持");
        QTest::newRow("POST on a GET endpoint") << QByteArray("POST") << QByteArray("/ssr/app/version") << QByteArray("{}") << false
            << 405 << QStringLiteral("请求方法不支持");
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/ssr/ssr-line/lines") << QByteArray() << true
            << 405 << QStringLiteral("请求方法不支持");
        QTest::newRow("invalid JSON") << QByteArray("POST") << QByteArray("/ssr/ssr-user/login") << QByteArray("{\"email\": ") << false
            << 400 << QStringLiteral("请求内容不是有效的JSON对象");
        QTest::newRow("empty body") << QByteArray("POST") << QByteArray("/ssr/ssr-user/register") << QByteArray() << false
            << 400 << QStringLiteral("请求内容不是有效的JSON对象");
        QTest::newRow("JSON array") << QByteArray("POST") << QByteArray("/ssr/ssr-user/login") << QByteArray("[1,2]") << false
            << 400 << QStringLiteral("请求内容不是有效的JSON对象");
        // Missing fields and fields of the wrong type have different texts, and both name the
        // field concerned.
        QTest::newRow("missing password") << QByteArray("POST") << QByteArray("/ssr/ssr-user/login") << QByteArray("{\"email\":\"a@b.com\"}") << false
            << 400 << QStringLiteral("缺少参数：passWord");
        QTest::newRow("number as e-mail") << QByteArray("POST") << QByteArray("/ssr/ssr-user/login") << QByteArray("{\"email\":5,\"passWord\":\"x\"}") << false
            << 400 << QStringLiteral("参数格式错误：email");
        // deviceId is present as null here, which is accepted, so the complaint is about the code.
        // The next row leaves deviceId out entirely, and that is refused.
        QTest::newRow("missing code") << QByteArray("POST") << QByteArray("/ssr/ssr-user/register")
                                      << QByteArray("{\"email\":\"a@b.com\",\"passWord\":\"x\",\"deviceId\":null}") << false
            << 400 << QStringLiteral("缺少参数：randomCode");
        QTest::newRow("missing device") << QByteArray("POST") << QByteArray("/ssr/ssr-user/register")
                                        << QByteArray("{\"email\":\"a@b.com\",\"passWord\":\"x\",\"randomCode\":\"1\"}") << false
            << 400 << QStringLiteral("缺少参数：deviceId");
        QTest::newRow("object as device") << QByteArray("POST") << QByteArray("/ssr/ssr-user/register")
                                          << QByteArray("{\"email\":\"a@b.com\",\"passWord\":\"x\",\"deviceId\":{},\"randomCode\":\"1\"}") << false
            << 400 << QStringLiteral("参数格式错误：deviceId");
        // An over-long password gets the ordinary answer for a failed login, not the one for
        // over-long parameters in a path.
        QTest::newRow("10 kB password") << QByteArray("POST") << QByteArray("/ssr/ssr-user/login")
                                        << "{\"email\":\"a@b.com\",\"passWord\":\"" + tenKb + "\"}" << false
            << 400 << QStringLiteral("邮箱或密码错误");
    }

    void badInputGivesAClearRefusal()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, asAdmin);
        QFETCH(int, code);
        QFETCH(QString, text);
        Headers headers;
        // Logs in anew for each such row, so the rows do not depend on one another or on tokens
        // that an earlier test expired.
        if (asAdmin)
            headers.append({"token", adminToken().toUtf8()});
        const HttpResult r = httpRequest(m_server.port(), method, target, body, headers);
        QCOMPARE(r.httpStatus, 200);
        // Checked before code and text are compared, and prints the raw body if the reply is not
        // in the usual JSON form.
        QVERIFY2(r.isEnvelope, r.body.constData());
        QCOMPARE(r.code(), code);
        QCOMPARE(r.text(), text);
        QVERIFY(!r.data().isObject() && !r.data().isArray());
        // Bad input must not bring the server down: the process has to be alive and must answer an
        // ordinary request afterwards.
        QVERIFY(m_server.isRunning());
        QCOMPARE(m_server.get("/app/version").code(), 200);
    }

    // Runs last: everything above has gone through the log by now.
    void logCarriesNoSecrets()
    {
        const QString log = m_server.log();
        // Guards against an empty or incomplete log, in which no secret would be found either and
        // the test would pass for nothing.
        QVERIFY(log.contains(QStringLiteral("/ssr/ssr-user/login")));
        // Every text contains the empty string, so a single empty entry would make the search
        // below fail.
        m_secrets.removeAll(QString());
        m_secrets.removeDuplicates();
        for (const QString &secret : std::as_const(m_secrets)) {
            // The message leaves out the value itself, so that the test's own output does not
            // print the secret.
            QVERIFY2(!log.contains(secret, Qt::CaseInsensitive), qPrintable(QStringLiteral("log shows a secret")));
            QVERIFY(!log.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret)), Qt::CaseInsensitive));
        }
    }
};

// A seed is loaded once per data folder, however often the server starts.
class TestServerStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Stops and starts the same object, which keeps its data folder. A second load that added its
    // rows again would give ten lines and six packages.
    void seedLoadsOnlyOnFirstStart()
    {
        ServerProcess server;
        QVERIFY(server.start());
        server.stop();
        QVERIFY(server.start());
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt(), 5);
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM packages")).toInt(), 3);
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), 0);
    }

    // A seed whose only line has a malformed uuid must keep the server from starting, and the log
    // must name the field so that the cause can be found.
    void refusesABrokenSeed()
    {
        // Declared before the server, so it is destroyed after it and the folder with the seed
        // exists for as long as the process may read it.
        QTemporaryDir dir;
        const QString seed = dir.filePath(QStringLiteral("seed.json"));
        QFile file(seed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"lines":[{"id":1,"lineName":"x","address":"127.0.0.1","port":1,"protocol":"vmess","uuid":"not-a-uuid"}]})");
        // Writes out what is still buffered. Without it the server process could find an empty or
        // partial file and fail for a different reason.
        file.close();
        ServerProcess server(seed);
        QVERIFY(!server.start());
        QVERIFY(server.log().contains(QStringLiteral("uuid")));
    }
};

int main(int argc, char *argv[])
{
    // Has to exist before the tests run, as Qt's process and network classes rely on an
    // application object.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // The block ends the life of the first suite, and with it its server, before the second
        // suite starts processes of its own.
        TestServerApi api;
        // qExec() returns the number of failed tests. Joining the results with OR keeps the exit
        // status non-zero if either suite fails, but it is not a total: one failure in each gives
        // 1, not 2.
        status |= QTest::qExec(&api, argc, argv);
    }
    {
        TestServerStartup startup;
        status |= QTest::qExec(&startup, argc, argv);
    }
    return status;
}

#include "tst_server_api.moc"
