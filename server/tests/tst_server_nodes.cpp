// Line servers' agents against the real server over loopback: the user lists
// they fetch (changes since a version, removals when time or allowance runs
// out), the reports they send (applied once, counted in the account's "used"
// figure and the lines' online counts), their keys, and each account's own
// credentials in the configurations it gets. On SQLite, or on PostgreSQL when
// YUNDO_TEST_DATABASE says so.
#include "ServerHarness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

namespace {

constexpr qint64 kGiB = qint64(1) << 30;

QByteArray seg(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QStringList ids(const QJsonValue &list)
{
    QStringList found;
    for (const QJsonValue &entry : list.toArray())
        found << (entry.isString() ? entry.toString() : entry.toObject().value("id").toString());
    return found;
}

} // namespace

class TestServerNodes : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    int m_counter = 0;
    QString m_key; // node "edge", serving lines 1 (VMess) and 3 (Trojan)

    QString freshEmail() { return QStringLiteral("rider.%1@example.com").arg(++m_counter); }

    // An account made on the command line, signed in; its token.
    QString addAccount(const QString &email)
    {
        if (m_server.runTool({QStringLiteral("--add-user"), email}, "pw-rider\n") != 0)
            return {};
        return m_server.post("/ssr-user/login", {{"email", email}, {"passWord", "pw-rider"}}).data().toString();
    }

    QString lineName(const QString &email)
    {
        return QStringLiteral("u") + m_server.sqlValue(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email})
                                         .toString();
    }

    // Adds the node and returns the key the command printed.
    QString addNode(const QString &id, const QString &lines)
    {
        QByteArray output;
        if (m_server.runTool({QStringLiteral("--add-node"), id, QStringLiteral("--node-lines"), lines}, {}, &output) != 0)
            return {};
        return QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).last().trimmed();
    }

    HttpResult fetch(const QString &key, qint64 since, const QHostAddress &from = ownSource())
    {
        return httpRequest(m_server.port(), "GET", "/ssr/node/users?since=" + QByteArray::number(since), {},
                           {{"Authorization", "Bearer " + key.toUtf8()}}, from);
    }

    HttpResult report(const QString &key, qint64 sequence, const QJsonArray &users, int online = 0,
                      int interval = 60)
    {
        const QJsonObject body{{"sequence", sequence}, {"intervalSeconds", interval}, {"users", users},
                               {"online", online}};
        return httpRequest(m_server.port(), "POST", "/ssr/node/report",
                           QJsonDocument(body).toJson(QJsonDocument::Compact),
                           {{"Authorization", "Bearer " + key.toUtf8()}});
    }

    static QJsonObject usage(const QString &name, qint64 uplink, qint64 downlink)
    {
        return QJsonObject{{"id", name}, {"uplink", uplink}, {"downlink", downlink}};
    }

    qint64 version()
    {
        return fetch(m_key, 0).data().toObject().value("version").toInteger();
    }

    double used(const QString &token)
    {
        return m_server.get("/ssr-user/getLl", token).data().toObject().value("used").toDouble();
    }

    QMap<int, int> userCounts(const QString &token)
    {
        QMap<int, int> counts;
        for (const QJsonValue &line : m_server.get("/ssr-line/lines", token).data().toArray())
            counts.insert(line.toObject().value("id").toInt(), line.toObject().value("userCount").toInt());
        return counts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_key = addNode(QStringLiteral("edge"), QStringLiteral("1,3"));
        QVERIFY2(m_key.startsWith(QStringLiteral("edge.")), qPrintable(m_key));
        // Stored only as a hash.
        QVERIFY(!m_server.sqlValue(QStringLiteral("SELECT key_hash FROM nodes WHERE id = 'edge'")).toString().contains(
            m_key.section(QLatin1Char('.'), 1)));
    }

    void cleanupTestCase() { m_server.stop(); }

    // A first fetch lists who may use the lines; later fetches only what changed.
    void usersListChangesSinceAVersion()
    {
        const QString first = freshEmail();
        QVERIFY(!addAccount(first).isEmpty());
        const HttpResult full = fetch(m_key, 0);
        QCOMPARE(full.httpStatus, 200);
        QCOMPARE(full.code(), 200);
        const QJsonObject listed = full.data().toObject();
        QVERIFY(ids(listed.value("added")).contains(lineName(first)));
        QVERIFY(listed.value("removed").toArray().isEmpty());
        // Secrets for the node's protocols only, and nothing that names the person.
        for (const QJsonValue &entry : listed.value("added").toArray()) {
            const QStringList keys = entry.toObject().keys();
            QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>({"id", "vmess", "trojan"}));
        }
        QVERIFY(!full.body.contains("@"));
        const qint64 v1 = listed.value("version").toInteger();

        // Nothing changed: nothing sent.
        const QJsonObject quiet = fetch(m_key, v1).data().toObject();
        QVERIFY(quiet.value("added").toArray().isEmpty() && quiet.value("removed").toArray().isEmpty());
        const qint64 v2 = quiet.value("version").toInteger();
        QVERIFY(v2 >= v1);

        // A new account joins; an account whose time ends leaves.
        const QString second = freshEmail();
        QVERIFY(!addAccount(second).isEmpty());
        const QJsonObject joined = fetch(m_key, v2).data().toObject();
        QCOMPARE(ids(joined.value("added")), QStringList{lineName(second)});
        QVERIFY(joined.value("removed").toArray().isEmpty());

        QCOMPARE(m_server.runTool({QStringLiteral("--end-account-time"), first}), 0);
        const qint64 v3 = joined.value("version").toInteger();
        const QJsonObject left = fetch(m_key, v3).data().toObject();
        QCOMPARE(ids(left.value("removed")), QStringList{lineName(first)});
        QVERIFY(left.value("added").toArray().isEmpty());
        QVERIFY(left.value("version").toInteger() > v3);
        // And a node starting afresh does not get it at all.
        QVERIFY(!ids(fetch(m_key, 0).data().toObject().value("added")).contains(lineName(first)));
        QCOMPARE(m_server.get("/ssr-line/v2rayConfig/1/1", m_server.post("/ssr-user/login",
                                                                          {{"email", first}, {"passWord", "pw-rider"}})
                                                                  .data()
                                                                  .toString())
                     .code(),
                 500);
    }

    // A report is applied once per sequence; its bytes show in the account's "used" figure.
    void reportCountsOncePerSequence()
    {
        const QString email = freshEmail();
        const QString token = addAccount(email);
        QCOMPARE(used(token), 0.0);
        const QString name = lineName(email);

        const HttpResult first = report(m_key, 101, {usage(name, kGiB / 2, kGiB)});
        QCOMPARE(first.httpStatus, 200);
        QCOMPARE(first.data().toObject().value("applied").toBool(), true);
        QCOMPARE(used(token), 1.5);

        // The agent did not hear the answer and sends it again: acknowledged, not counted.
        const HttpResult again = report(m_key, 101, {usage(name, kGiB / 2, kGiB)});
        QCOMPARE(again.httpStatus, 200);
        QCOMPARE(again.data().toObject().value("applied").toBool(), false);
        QCOMPARE(used(token), 1.5);

        QCOMPARE(report(m_key, 102, {usage(name, 0, kGiB / 4)}).data().toObject().value("applied").toBool(), true);
        QCOMPARE(used(token), 1.75);
    }

    // A report larger than one statement's share, its live accounts at both
    // ends and accounts deleted since in between: each live account's bytes
    // count once; the deleted ones' count for the node only.
    void largeReportCountsEachAccountOnce()
    {
        const QString firstEmail = freshEmail();
        const QString first = addAccount(firstEmail);
        const QString lastEmail = freshEmail();
        const QString last = addAccount(lastEmail);
        const qint64 nodeBytes = m_server.sqlValue(QStringLiteral("SELECT uplink + downlink FROM nodes WHERE id = 'edge'"))
                                     .toLongLong();
        constexpr int kGone = 900;
        QJsonArray users{usage(lineName(firstEmail), kGiB / 4, kGiB / 4)};
        for (int i = 0; i < kGone; ++i)
            users.append(usage(QStringLiteral("u%1").arg(9'000'000 + i), 1, 2));
        users.append(usage(lineName(lastEmail), 0, kGiB));
        QCOMPARE(report(m_key, 151, users).data().toObject().value("applied").toBool(), true);
        QCOMPARE(used(first), 0.5);
        QCOMPARE(used(last), 1.0);
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT uplink + downlink FROM nodes WHERE id = 'edge'")).toLongLong()
                     - nodeBytes,
                 kGiB / 2 + kGiB + 3 * kGone);
    }

    void malformedReportsChangeNothing_data()
    {
        QTest::addColumn<QJsonObject>("body");
        const QJsonArray fine{usage(QStringLiteral("u1"), 1, 1)};
        QTest::newRow("no sequence") << QJsonObject{{"intervalSeconds", 60}, {"users", fine}, {"online", 1}};
        QTest::newRow("negative bytes") << QJsonObject{{"sequence", 900}, {"intervalSeconds", 60}, {"online", 1},
                                                       {"users", QJsonArray{usage(QStringLiteral("u1"), -5, 1)}}};
        QTest::newRow("not a user name") << QJsonObject{{"sequence", 901}, {"intervalSeconds", 60}, {"online", 1},
                                                        {"users", QJsonArray{usage(QStringLiteral("a@b.c"), 1, 1)}}};
        QTest::newRow("user twice") << QJsonObject{{"sequence", 902}, {"intervalSeconds", 60}, {"online", 1},
                                                   {"users", fine + fine}};
        QTest::newRow("no interval") << QJsonObject{{"sequence", 903}, {"users", fine}, {"online", 1}};
    }

    void malformedReportsChangeNothing()
    {
        QFETCH(QJsonObject, body);
        const QVariant before = m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM node_reports"));
        const HttpResult r = httpRequest(m_server.port(), "POST", "/ssr/node/report",
                                         QJsonDocument(body).toJson(QJsonDocument::Compact),
                                         {{"Authorization", "Bearer " + m_key.toUtf8()}});
        QCOMPARE(r.httpStatus, 400);
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM node_reports")), before);
    }

    // Each line served by the node shows the latest report's online count,
    // until the report is two intervals old.
    void userCountFollowsTheLatestReport()
    {
        const QString token = addAccount(freshEmail());
        QCOMPARE(report(m_key, 201, {}, 3, 30).code(), 200);
        QMap<int, int> counts = userCounts(token);
        QCOMPARE(counts.value(1), 3);
        QCOMPARE(counts.value(3), 3);
        QCOMPARE(counts.value(2), 0);

        QCOMPARE(report(m_key, 202, {}, 1, 30).code(), 200);
        QCOMPARE(userCounts(token).value(1), 1);

        // Just within two intervals, and just past them.
        QVERIFY(m_server.sql(QStringLiteral("UPDATE nodes SET report_at = report_at - 55 WHERE id = 'edge'")));
        QCOMPARE(userCounts(token).value(1), 1);
        QVERIFY(m_server.sql(QStringLiteral("UPDATE nodes SET report_at = report_at - 10 WHERE id = 'edge'")));
        // A change behind the server's back shows within a second.
        QTRY_COMPARE_WITH_TIMEOUT(userCounts(token).value(1), 0, 1000);
        QByteArray listing;
        QCOMPARE(m_server.runTool({QStringLiteral("--list-nodes")}, {}, &listing), 0);
        QVERIFY2(listing.contains("edge\tlines 1,3") && listing.contains("(stale)") && listing.contains("0 online"),
                 listing.constData());
    }

    // A wrong key is refused with 401; a source that keeps trying waits,
    // even with the right key, while other sources go on.
    void wrongKeysAreRefusedAndThrottled()
    {
        const QHostAddress prober(QStringLiteral("127.0.0.3"));
        const QString otherNode = addNode(QStringLiteral("other"), QStringLiteral("2"));
        QVERIFY(!otherNode.isEmpty());
        const QStringList wrong{
            QStringLiteral("edge.") + QString(64, QLatin1Char('0')),  // right node, wrong secret
            QStringLiteral("nobody.") + m_key.section(QLatin1Char('.'), 1), // another node's secret, unknown node
            QStringLiteral("other.") + m_key.section(QLatin1Char('.'), 1),  // a known node with edge's secret
            m_key.section(QLatin1Char('.'), 1),                      // no node id
        };
        for (const QString &key : wrong) {
            const HttpResult r = fetch(key, 0, prober);
            QCOMPARE(r.httpStatus, 401);
            QCOMPARE(r.code(), 401);
        }
        const HttpResult noHeader = httpRequest(m_server.port(), "GET", "/ssr/node/users", {}, {}, prober);
        QCOMPARE(noHeader.httpStatus, 401);

        QCOMPARE(fetch(m_key, 0, prober).httpStatus, 429);
        QCOMPARE(fetch(otherNode, 0, QHostAddress(QStringLiteral("127.0.0.4"))).httpStatus, 200);
    }

    void rotatedKeyReplacesTheOld()
    {
        const QString old = addNode(QStringLiteral("rotating"), QStringLiteral("3"));
        QCOMPARE(fetch(old, 0).httpStatus, 200);
        QByteArray output;
        QCOMPARE(m_server.runTool({QStringLiteral("--rotate-node-key"), QStringLiteral("rotating")}, {}, &output), 0);
        const QString fresh = QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).last().trimmed();
        QVERIFY(fresh != old);
        QCOMPARE(fetch(old, 0, QHostAddress(QStringLiteral("127.0.0.5"))).httpStatus, 401);
        QCOMPARE(fetch(fresh, 0).httpStatus, 200);
        QVERIFY(m_server.runTool({QStringLiteral("--rotate-node-key"), QStringLiteral("missing")}) != 0);
    }

    // A package with an allowance: the account leaves the lists once a report spends it.
    void spentAllowanceRemovesTheAccount()
    {
        QCOMPARE(m_server.runTool({QStringLiteral("--put-package"), QStringLiteral("-")}, R"({"id": 1, "trafficGB": 2})"),
                 0);
        const QString email = freshEmail();
        const QString token = addAccount(email);
        const QString name = lineName(email);
        const HttpResult order = m_server.get("/ssr-pay-order/recharge2/1", token);
        QCOMPARE(order.code(), 200);
        const HttpResult paid = httpRequest(m_server.port(), "POST", QUrl(order.data().toString()).path().toUtf8());
        QVERIFY(QString::fromUtf8(paid.body).contains(QStringLiteral("支付成功")));
        QCOMPARE(m_server.get("/ssr-user/getLl", token).data().toObject().value("total").toDouble(), 2.0);

        const qint64 before = version();
        QCOMPARE(report(m_key, 301, {usage(name, 0, kGiB)}).code(), 200);
        const QJsonObject within = fetch(m_key, before).data().toObject();
        QVERIFY(!ids(within.value("removed")).contains(name));

        QCOMPARE(report(m_key, 302, {usage(name, kGiB / 2, kGiB / 2)}).code(), 200);
        const QJsonObject spent = fetch(m_key, within.value("version").toInteger()).data().toObject();
        QCOMPARE(ids(spent.value("removed")), QStringList{name});
        QCOMPARE(used(token), 2.0);
    }

    // The configuration each protocol's line hands out carries the asking
    // account's own secret, never the line's; Shadowsocks keeps the line's.
    void configurationsCarryTheAccountsOwnCredential_data()
    {
        QTest::addColumn<int>("lineId");
        QTest::addColumn<QString>("column"); // the account's secret, or empty for the line's
        QTest::newRow("vmess") << 1 << QStringLiteral("vmess_id");
        QTest::newRow("vless") << 2 << QStringLiteral("vless_id");
        QTest::newRow("trojan") << 3 << QStringLiteral("trojan_password");
        QTest::newRow("shadowsocks") << 4 << QString();
    }

    void configurationsCarryTheAccountsOwnCredential()
    {
        QFETCH(int, lineId);
        QFETCH(QString, column);
        QStringList secrets;
        for (int i = 0; i < 2; ++i) {
            const QString email = freshEmail();
            const QString token = addAccount(email);
            const HttpResult r = m_server.get("/ssr-line/v2rayConfig/" + QByteArray::number(lineId) + "/2", token);
            QCOMPARE(r.code(), 200);
            const QJsonObject proxy = QJsonDocument::fromJson(r.data().toString().toUtf8())
                                          .object().value("outbounds").toArray().at(0).toObject()
                                          .value("settings").toObject();
            const QJsonObject server = proxy.contains("vnext") ? proxy.value("vnext").toArray().at(0).toObject()
                                                                       .value("users").toArray().at(0).toObject()
                                                               : proxy.value("servers").toArray().at(0).toObject();
            const QString secret = server.value(proxy.contains("vnext") ? "id" : "password").toString();
            const QString expected = column.isEmpty()
                ? m_server.sqlValue(QStringLiteral("SELECT secret FROM lines WHERE id = ?"), {lineId}).toString()
                : m_server.sqlValue(QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(column), {email})
                      .toString();
            QVERIFY(!expected.isEmpty());
            QCOMPARE(secret, expected);
            secrets << secret;
        }
        QCOMPARE(secrets[0] == secrets[1], column.isEmpty());
    }

    // A database from before accounts had their own credentials: its
    // accounts get theirs when a new server opens it. Last, as it rebuilds
    // the older schema and restarts the server.
    void migrationGivesExistingAccountsCredentials()
    {
        const QString email = freshEmail();
        QVERIFY(!addAccount(email).isEmpty());
        m_server.stop();
        for (const char *statement :
             {"DROP INDEX IF EXISTS users_access_version", "DROP INDEX IF EXISTS users_allowed_due",
              "DROP INDEX IF EXISTS users_allowed_over", "DROP INDEX IF EXISTS users_barred_due", "DROP TABLE traffic", "DROP TABLE node_reports",
              "DROP TABLE nodes", "DROP TABLE access_clock", "ALTER TABLE users DROP COLUMN vmess_id",
              "ALTER TABLE users DROP COLUMN vless_id", "ALTER TABLE users DROP COLUMN trojan_password",
              "ALTER TABLE users DROP COLUMN access_allowed", "ALTER TABLE users DROP COLUMN access_version",
              "ALTER TABLE users DROP COLUMN traffic_allowance", "ALTER TABLE users DROP COLUMN over_allowance_until",
              "ALTER TABLE packages DROP COLUMN traffic_allowance", "ALTER TABLE orders DROP COLUMN traffic_allowance",
              "DELETE FROM schema_version WHERE version >= 6"}) {
            // Unprepared: PostgreSQL prepares no schema changes.
            QSqlQuery step(m_server.database());
            QVERIFY2(step.exec(QString::fromLatin1(statement)), statement);
        }
        QVERIFY(m_server.start());

        const QVariant blank = m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users WHERE vmess_id = ''"
                                                                " OR vless_id = '' OR trojan_password = ''"));
        QCOMPARE(blank.toInt(), 0);
        const int accounts = m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users")).toInt();
        QVERIFY(accounts > 1);
        for (const char *column : {"vmess_id", "vless_id", "trojan_password"}) {
            QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(DISTINCT %1) FROM users").arg(QLatin1String(column)))
                         .toInt(),
                     accounts);
        }
        // The old account's configuration carries its new credential, and a new node lists it.
        const QString token = m_server.post("/ssr-user/login", {{"email", email}, {"passWord", "pw-rider"}}).data().toString();
        const QString vmess = m_server.sqlValue(QStringLiteral("SELECT vmess_id FROM users WHERE email = ?"), {email}).toString();
        QVERIFY(m_server.get("/ssr-line/v2rayConfig/1/2", token).data().toString().contains(vmess));
        const QString key = addNode(QStringLiteral("after"), QStringLiteral("1"));
        const QJsonArray listed = fetch(key, 0).data().toObject().value("added").toArray();
        QVERIFY(std::any_of(listed.begin(), listed.end(), [&](const QJsonValue &entry) {
            return entry.toObject().value("vmess").toString() == vmess;
        }));
    }
};

QTEST_GUILESS_MAIN(TestServerNodes)
#include "tst_server_nodes.moc"
