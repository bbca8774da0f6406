// The operator's catalog commands (lines, packages, seed import) run against
// the database of a running server, each change checked with a client request
// to that server, without a restart. On SQLite, or on PostgreSQL when
// YUNDO_TEST_DATABASE says so.
#include "ServerHarness.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>

namespace {

// Compact form puts the object on one line without padding. The bytes serve both as a command's
// input and as the contents of a seed file.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A running server keeps the catalog's replies, and drops them within this
// time of a change made by a command.
constexpr int kSeenWithinMs = 1000;

// The demo seed's fifth line.
const QString kLongName = QStringLiteral("云豆超高速专线香港九龙湾国际数据中心一号机房");

} // namespace

class TestServerCatalog : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    // Set once by initTestCase and sent with the line, order and account requests; the package
    // list is asked for without it.
    QString m_token;

    // Runs one catalog command on the running server's database; its exit code.
    int run(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr)
    {
        // Error output is not passed on here; the test of refused commands calls runTool itself to
        // read it.
        return m_server.runTool(args, input, output);
    }

    // Names in the order the server lists them. Each call is a new request, which is what lets the
    // QTRY macros poll it. A reply whose data is no array gives an empty list, so a failed request
    // shows up as a mismatch.
    QStringList lineNames()
    {
        QStringList names;
        for (const QJsonValue &line : m_server.get("/ssr-line/lines", m_token).data().toArray())
            names << line.toObject().value("lineName").toString();
        return names;
    }

    // Each package becomes its name and price in one string, so a single comparison covers names,
    // prices and order. The number is printed in its shortest form: 30 gives "月度套餐 30" and 9.9
    // gives "周套餐 9.9".
    QStringList packages()
    {
        QStringList shown;
        for (const QJsonValue &package : m_server.get("/ssr-pay-order/goodList").data().toArray()) {
            const QJsonObject o = package.toObject();
            shown << QStringLiteral("%1 %2").arg(o.value("name").toString()).arg(o.value("amount").toDouble());
        }
        return shown;
    }

    // Hands back the whole reply, so that a caller can compare the body as well as the code.
    HttpResult config(int lineId)
    {
        return m_server.get("/ssr-line/v2rayConfig/" + QByteArray::number(lineId) + "/2", m_token);
    }

    int configCode(int lineId) { return config(lineId).code(); }

private slots:
    // Runs before every test: the server must be up before the command adds the account, and the
    // account must exist before the login that yields the token. The password goes in as input,
    // not among the arguments.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QCOMPARE(run({QStringLiteral("--add-user"), QStringLiteral("op@example.com")}, "pw-operator\n"), 0);
        m_token = m_server.post("/ssr-user/login", {{"email", "op@example.com"}, {"passWord", "pw-operator"}})
                      .data()
                      .toString();
        QVERIFY(!m_token.isEmpty());
        QCOMPARE(lineNames(), QStringList({"香港", "日本", "美国", "新加坡", kLongName}));
    }

    void cleanupTestCase() { m_server.stop(); }

    // Add, change, re-order and retire lines, each seen within a second.
    void linesChangeLive()
    {
        // Id 7 is not in use yet, so the command creates a line under the id it was given. The
        // address belongs to a range reserved for documentation; only the configuration is
        // fetched, and no connection to the line is made.
        const QJsonObject added{{"id", 7}, {"lineName", "德国"}, {"lineRegion", "新线路"}, {"address", "198.51.100.7"},
                                {"port", 443}, {"protocol", "trojan"}, {"password", "line-secret-7"},
                                {"security", "tls"}, {"serverName", "de.example.com"}};
        QCOMPARE(run({QStringLiteral("--put-line"), QStringLiteral("-")}, json(added)), 0);
        // The macro asks for the list again and again until it matches or the time is up. A new
        // line goes to the end.
        QTRY_COMPARE_WITH_TIMEOUT(lineNames(), QStringList({"香港", "日本", "美国", "新加坡", kLongName, "德国"}),
                                  kSeenWithinMs);
        QCOMPARE(configCode(7), 200);

        // A change names only what changes; the rest, the secret too, stays.
        QCOMPARE(run({QStringLiteral("--put-line"), QStringLiteral("-")}, json({{"id", 7}, {"lineName", "德国2"}})), 0);
        // Looking at the last name also shows that a rename leaves the line in its place.
        QTRY_COMPARE_WITH_TIMEOUT(lineNames().last(), QStringLiteral("德国2"), kSeenWithinMs);
        // The second command did not mention serverName, so finding it here proves it was kept.
        // Inside this test the variable hides the helper config(), while configCode() still
        // reaches it.
        const QString config = QString::fromUtf8(m_server.get("/ssr-line/v2rayConfig/7/2", m_token).body);
        QVERIFY2(config.contains(QStringLiteral("de.example.com")), qPrintable(config));
        // Read from the database, because the client's configuration must not contain it. What the
        // command calls password is stored in the column secret.
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT secret FROM lines WHERE id = 7")).toString(),
                 QStringLiteral("line-secret-7"));
        // A Trojan line hands out the account's own password, never the line's.
        QVERIFY(!config.contains(QStringLiteral("line-secret-7")));

        // The ids named move to the front in the order given and the others follow in their old
        // order: 1,2,3,4,5,7 with "7,3" becomes 7,3,1,2,4,5.
        QCOMPARE(run({QStringLiteral("--order-lines"), QStringLiteral("7,3")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lineNames(), QStringList({"德国2", "美国", "香港", "日本", "新加坡", kLongName}),
                                  kSeenWithinMs);

        QCOMPARE(run({QStringLiteral("--retire-line"), QStringLiteral("3")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(lineNames(), QStringList({"德国2", "香港", "日本", "新加坡", kLongName}), kSeenWithinMs);
        QCOMPARE(configCode(3), 404);
        QCOMPARE(configCode(1), 200);

        // The listing shows retired lines, never a secret.
        QByteArray listing;
        QCOMPARE(run({QStringLiteral("--list-lines")}, {}, &listing), 0);
        // Each row holds id, state and name separated by tabs, so the match ties the state to the
        // right line.
        QVERIFY2(listing.contains("3\tretired\t美国") && listing.contains("7\tactive\t德国2"), listing.constData());
        QVERIFY(!listing.contains("line-secret-7") && !listing.contains("0d280909"));

        // Putting a retired line back puts it in service again.
        QCOMPARE(run({QStringLiteral("--put-line"), QStringLiteral("-")}, json({{"id", 3}})), 0);
        // The id alone was enough, as the line still had all its other fields.
        QCOMPARE(configCode(3), 200);
        // Retired again because the list expected after the seed import does not contain 美国.
        QCOMPARE(run({QStringLiteral("--retire-line"), QStringLiteral("3")}), 0);
    }

    // Refused commands say why and change nothing: neither the lists the
    // client sees nor the configuration of the line a refused change named.
    void badCommandsChangeNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error");
        // Ports are 16 bits wide, so 65535 is the highest and 70000 cannot be one.
        QTest::newRow("port out of range") << QStringList{"--put-line", "-"} << json({{"id", 1}, {"port", 70000}})
                                           << QStringLiteral("line 1: port out of range");
        // Name and id are fine and only the address is missing; the message lists all three
        // requirements whichever of them failed.
        QTest::newRow("new line without address")
            << QStringList{"--put-line", "-"}
            << json({{"id", 9}, {"lineName", "x"}, {"port", 1}, {"protocol", "trojan"}, {"password", "p"}})
            << QStringLiteral("line 9: needs a positive id, lineName and address");
        QTest::newRow("not JSON") << QStringList{"--put-line", "-"} << QByteArray("{\"id\": 1,")
                                  << QStringLiteral("holds no JSON object");
        QTest::newRow("unknown line retired") << QStringList{"--retire-line", "99"} << QByteArray()
                                              << QStringLiteral("no line 99");
        QTest::newRow("order with a repeated id") << QStringList{"--order-lines", "1,1"} << QByteArray()
                                                  << QStringLiteral("a list of distinct ids");
        QTest::newRow("order with an unknown line") << QStringList{"--order-lines", "4,99"} << QByteArray()
                                                    << QStringLiteral("no line 99");
        QTest::newRow("order with an unknown package") << QStringList{"--order-packages", "3,99"} << QByteArray()
                                                       << QStringLiteral("no package 99");
        QTest::newRow("negative price") << QStringList{"--put-package", "-"} << json({{"id", 1}, {"amount", -5}})
                                        << QStringLiteral("amount must be a positive number");
        // The amount is acceptable, so the refusal can only come from the id. Unlike a line, a
        // package is not created under an id the operator picks.
        QTest::newRow("unknown package") << QStringList{"--put-package", "-"} << json({{"id", 99}, {"amount", 5}})
                                         << QStringLiteral("no package 99");
    }
    void badCommandsChangeNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        const QStringList lines = lineNames();
        const QStringList sold = packages();
        const HttpResult before = config(1);
        // Without this, two equal error replies would pass the body comparison at the end.
        QCOMPARE(before.code(), 200);
        QByteArray errors;
        QVERIFY(m_server.runTool(args, input, nullptr, &errors) != 0);
        QVERIFY2(errors.contains(error.toUtf8()), errors.constData());
        QCOMPARE(lineNames(), lines);
        QCOMPARE(packages(), sold);
        QCOMPARE(config(1).body, before.body);
    }

    // Re-price, add, re-order and retire packages; orders follow the list the client sees.
    void packagesChangeLive()
    {
        QByteArray listing;
        QCOMPARE(run({QStringLiteral("--list-packages")}, {}, &listing), 0);
        // Pins the old price, 30, so that the 25 below is known to come from the command.
        QVERIFY2(listing.startsWith("1\ton sale\t月度套餐\t30"), listing.constData());

        QCOMPARE(run({QStringLiteral("--put-package"), QStringLiteral("-")}, json({{"id", 1}, {"amount", 25}})), 0);
        QTRY_COMPARE_WITH_TIMEOUT(packages(), QStringList({"月度套餐 25", "季度套餐 80", "年度套餐 288"}), kSeenWithinMs);
        // Without an id the command adds a package; it receives the next one, 4, which the
        // following command relies on.
        QCOMPARE(run({QStringLiteral("--put-package"), QStringLiteral("-")},
                     json({{"name", "周套餐"}, {"amount", 9.9}, {"showAmount", 0}, {"months", 1}})), 0);
        QCOMPARE(run({QStringLiteral("--order-packages"), QStringLiteral("4")}), 0);
        QCOMPARE(run({QStringLiteral("--retire-package"), QStringLiteral("2")}), 0);
        // From 1,2,3,4, ordering 4 first gives 4,1,2,3, and retiring 2 leaves 4,1,3.
        QTRY_COMPARE_WITH_TIMEOUT(packages(), QStringList({"周套餐 9.9", "月度套餐 25", "年度套餐 288"}), kSeenWithinMs);

        // The client's package number is the card's position in that list.
        const HttpResult order = m_server.get("/ssr-pay-order/recharge2/3", m_token);
        // The third card of 4,1,3 is the yearly package. If retired packages were counted,
        // position 3 would be the quarterly one, and the name on the page would differ.
        QCOMPARE(order.code(), 200);
        // The reply holds a full URL; only its path is used, on the port of the server under test.
        const HttpResult page = httpRequest(m_server.port(), "GET", QUrl(order.data().toString()).path().toUtf8());
        QVERIFY(QString::fromUtf8(page.body).contains(QStringLiteral("年度套餐")));
        // A package with id 4 is on sale, but the list has three cards, so the number is not taken
        // for an id.
        QCOMPARE(m_server.get("/ssr-pay-order/recharge2/4", m_token).code(), 404);
    }

    // Importing a seed updates lines by id and packages by name, and leaves
    // accounts, their tokens and due dates alone.
    void seedImportUpdatesCatalogOnly()
    {
        // Taken before the import, to be compared once the new catalog is visible.
        const QString due = m_server.get("/ssr-user/dueDateTime", m_token).data().toString();
        const QVariant hash = m_server.sqlValue(QStringLiteral("SELECT password_hash FROM users"));
        const int users = m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users")).toInt();

        const QJsonObject seed{
            {"lines", QJsonArray{
                QJsonObject{{"id", 1}, {"lineName", "香港新"}, {"lineRegion", "r"}, {"address", "127.0.0.1"},
                            {"port", 28801}, {"protocol", "vmess"}, {"uuid", "0d280909-724a-477d-b27c-69bc95733ca1"}},
                QJsonObject{{"id", 8}, {"lineName", "法国"}, {"lineRegion", "r"}, {"address", "203.0.113.8"},
                            {"port", 8388}, {"protocol", "shadowsocks"}, {"method", "aes-128-gcm"},
                            {"password", "ss-8"}}}},
            {"packages", QJsonArray{
                QJsonObject{{"name", "月度套餐"}, {"amount", 28}, {"showAmount", 2}, {"months", 1}},
                QJsonObject{{"name", "半年套餐"}, {"amount", 150}, {"showAmount", 30}, {"months", 6}}}},
            {"settings", QJsonObject{{"trafficTotalGB", 300}}}};
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(json(seed));
        // Closing writes out what is buffered, so the command reads the whole document; the file
        // itself stays until the object is destroyed.
        file.close();
        QCOMPARE(run({QStringLiteral("--import-seed"), file.fileName()}), 0);

        // The seed's lines come first, in its order, and the lines it does not name stay behind
        // them: 7,1,2,4,5 becomes 1,8,7,2,4,5.
        QTRY_COMPARE_WITH_TIMEOUT(lineNames(), QStringList({"香港新", "法国", "德国2", "日本", "新加坡", kLongName}),
                                  kSeenWithinMs);
        QCOMPARE(configCode(8), 200);
        // Packages behave differently from lines: those the seed does not name, 周套餐 and 年度套餐, are
        // no longer on sale.
        QTRY_COMPARE_WITH_TIMEOUT(packages(), QStringList({"月度套餐 28", "半年套餐 150"}), kSeenWithinMs);
        QCOMPARE(m_server.get("/ssr-user/getLl", m_token).data().toObject().value("total").toDouble(), 300.0);

        QCOMPARE(m_server.get("/ssr-user/dueDateTime", m_token).data().toString(), due);
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT password_hash FROM users")), hash);
        QCOMPARE(m_server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM users")).toInt(), users);

        // A broken file changes nothing at all.
        QVERIFY(file.open());
        // Opening the file again does not empty it, and the new document is shorter, so the end of
        // the old one would remain behind it.
        file.resize(0);
        // The line gives no port or protocol, while the setting is valid by itself. A total of 1
        // afterwards would mean the import had been applied in part.
        file.write(json({{"lines", QJsonArray{QJsonObject{{"id", 1}, {"lineName", "坏"}}}},
                         {"settings", QJsonObject{{"trafficTotalGB", 1}}}}));
        file.close();
        QVERIFY(run({QStringLiteral("--import-seed"), file.fileName()}) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(lineNames().first(), QStringLiteral("香港新"), kSeenWithinMs);
        QCOMPARE(m_server.get("/ssr-user/getLl", m_token).data().toObject().value("total").toDouble(), 300.0);
    }

    // An open order is paid for what it was made for: the package's months
    // and name as they were, whatever the operator changed or re-ordered since.
    void openOrdersKeepTheirPackage()
    {
        QByteArray saved;
        QCOMPARE(run({QStringLiteral("--put-package"), QStringLiteral("-")},
                     json({{"name", "旧套餐"}, {"amount", 10}, {"showAmount", 0}, {"months", 1}}), &saved), 0);
        // Cuts the id out of the command's message, so "package 6 saved" and its line end become
        // "6". replace() edits in place, hence the copy.
        const QByteArray id = QByteArray(saved).replace("package ", "").replace(" saved", "").trimmed();
        // Moved to the front so that it can be ordered as number 1.
        QCOMPARE(run({QStringLiteral("--order-packages"), QString::fromLatin1(id)}), 0);
        const HttpResult order = m_server.get("/ssr-pay-order/recharge2/1", m_token);
        QCOMPARE(order.code(), 200);
        // The same path serves twice: GET shows the order's page and POST pays it.
        const QByteArray path = QUrl(order.data().toString()).path().toUtf8();

        QCOMPARE(run({QStringLiteral("--put-package"), QStringLiteral("-")},
                     json({{"id", id.toInt()}, {"name", "新套餐"}, {"months", 12}})), 0);
        // Another package now holds position 1, and the ordered one has a new name and length, so
        // looking it up again by position or by id would give the wrong answer.
        QCOMPARE(run({QStringLiteral("--order-packages"), QStringLiteral("1")}), 0);
        QVERIFY(QString::fromUtf8(httpRequest(m_server.port(), "GET", path).body).contains(QStringLiteral("旧套餐")));

        const QString dueOf = QStringLiteral("SELECT due_at FROM users WHERE email_key = 'op@example.com'");
        // Payment extends from the due date, or from now if that has passed.
        const qint64 due = std::max(m_server.sqlValue(dueOf).toLongLong(), QDateTime::currentSecsSinceEpoch());
        QCOMPARE(httpRequest(m_server.port(), "POST", path).httpStatus, 200);
        const qint64 paid = m_server.sqlValue(dueOf).toLongLong();
        // The minute of tolerance covers the time between reading the clock and paying. Twelve
        // months instead of one would miss by far more.
        QVERIFY2(qAbs(paid - QDateTime::fromSecsSinceEpoch(due).addMonths(1).toSecsSinceEpoch()) < 60,
                 qPrintable(QDateTime::fromSecsSinceEpoch(paid).toString()));
    }
};

// An application object without a GUI: the tests need an event loop for their requests but no
// display.
QTEST_GUILESS_MAIN(TestServerCatalog)
#include "tst_server_catalog.moc"
