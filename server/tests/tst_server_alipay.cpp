// Payments through Alipay's computer-website payment, against the local
// gateway simulator (server/tools/alipay-simulator.py) that the suite starts
// with a key pair of its own. The application's key pair is made with the
// openssl tool at the start, as an operator makes it. The simulator checks
// every request the server signs, answers trade queries, and sends the
// notifications, genuine or not, back to the server.
#include "AlipaySimulator.h"
#include "RawSockets.h"
#include "ServerHarness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("pay-pw-1");

// The notify address of a server, as the simulator posts to it.
QString notifyUrl(const ServerProcess &server)
{
    return QStringLiteral("http://127.0.0.1:%1/ssr/alipay/notify").arg(server.port());
}

qint64 dueOf(ServerProcess &server, const QString &email)
{
    return server.sqlValue(QStringLiteral("SELECT due_at FROM users WHERE email_key = ?"), {email}).toLongLong();
}

bool isPaid(ServerProcess &server, const QString &orderNo)
{
    return !server.sqlValue(QStringLiteral("SELECT paid_at FROM orders WHERE order_no = ?"), {orderNo}).isNull();
}

// The path and query of an address, as they go in a request line.
QByteArray pathOf(const QString &address)
{
    return address.mid(address.indexOf(QLatin1Char('/'), 8)).toLatin1();
}

QString pageText(const HttpResult &page)
{
    return QString::fromUtf8(page.body);
}

} // namespace

class TestServerAlipay : public QObject
{
    Q_OBJECT

private:
    AlipayAppKeys m_keys;
    AlipaySimulator m_simulator;
    ServerProcess m_server;
    int m_customers = 0;

    QString appPrivateKey() const { return m_keys.privateKey(); }
    QStringList alipayArgs() const { return m_simulator.serverArgs(m_keys); }

    bool startWithAlipay(ServerProcess &server, const QStringList &more = {})
    {
        server.setDemoPayments(false);
        return server.start(alipayArgs() + more);
    }

    // A new account on the server, signed in: its address and token.
    QPair<QString, QString> newCustomer(ServerProcess &server)
    {
        const QString email = QStringLiteral("buyer%1@example.com").arg(++m_customers);
        if (server.runTool({QStringLiteral("--add-user"), email}, kPassword.toUtf8() + '\n') != 0)
            return {};
        const HttpResult login = server.post("/ssr-user/login", {{"email", email}, {"passWord", kPassword}});
        return {email, login.data().toString()};
    }

    // Orders the first package and opens its payment address at the
    // simulator, which refuses a request off the documented rules. The order
    // number, or empty.
    QString placeOrder(ServerProcess &server, const QString &token)
    {
        const HttpResult order = server.get("/ssr-pay-order/recharge2/1", token);
        const QString raw = order.data().toString();
        const QUrl address(raw);
        if (order.code() != 200 || !raw.startsWith(m_simulator.gateway() + QLatin1Char('?'))) {
            qWarning() << "the order's address is not the gateway:" << order.body;
            return {};
        }
        const HttpResult cashier = httpRequest(m_simulator.port(), "GET", pathOf(raw));
        if (cashier.httpStatus != 200) {
            qWarning().noquote() << "the gateway refused the page-pay request:" << pageText(cashier);
            return {};
        }
        const QJsonObject biz = QJsonDocument::fromJson(
            QUrlQuery(address).queryItemValue(QStringLiteral("biz_content"), QUrl::FullyDecoded).toUtf8()).object();
        return biz.value(QStringLiteral("out_trade_no")).toString();
    }

private slots:
    void initTestCase()
    {
        // The application's key pair, as the README tells an operator to make it.
        QVERIFY(m_keys.make());
        QVERIFY(m_simulator.start(m_keys.publicKey()));
        QVERIFY(startWithAlipay(m_server));
    }

    void cleanup()
    {
        QVERIFY2(m_simulator.rejected().isEmpty(), qPrintable(m_simulator.rejected().join(QLatin1Char('\n'))));
    }

    // The order's address is the gateway with a signed page-pay request the
    // simulator accepts: amount with two decimals, the package in the
    // subject, and the server's notify and return addresses.
    void orderOpensAlipaysCashier()
    {
        const auto [email, token] = newCustomer(m_server);
        const QString orderNo = placeOrder(m_server, token);
        QVERIFY(!orderNo.isEmpty());
        const QJsonObject trade = m_simulator.state().value(QStringLiteral("trades")).toObject().value(orderNo).toObject();
        QCOMPARE(trade.value(QStringLiteral("total_amount")).toString(), QStringLiteral("30.00"));
        QVERIFY(trade.value(QStringLiteral("subject")).toString().contains(QStringLiteral("月度套餐")));
        QCOMPARE(trade.value(QStringLiteral("notify_url")).toString(), notifyUrl(m_server));
        QCOMPARE(trade.value(QStringLiteral("return_url")).toString(),
                 QStringLiteral("http://127.0.0.1:%1/ssr/alipay/return").arg(m_server.port()));
        QVERIFY(!isPaid(m_server, orderNo));
        // The local page neither pays nor offers a button.
        const HttpResult page = httpRequest(m_server.port(), "POST", "/ssr/pay/" + orderNo.toLatin1());
        QCOMPARE(page.httpStatus, 403);
        QVERIFY(!isPaid(m_server, orderNo));
    }

    // Notifications: what is applied, what is refused, and what is answered.
    void notification_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("applied");
        QTest::newRow("genuine") << "genuine" << QByteArray("success") << true;
        QTest::newRow("replayed") << "replayed" << QByteArray("success") << true;
        QTest::newRow("forged signature") << "forged" << QByteArray("failure") << false;
        QTest::newRow("wrong amount") << "amount" << QByteArray("failure") << false;
        QTest::newRow("wrong app_id") << "app_id" << QByteArray("failure") << false;
        QTest::newRow("another merchant's seller_id") << "seller_id" << QByteArray("failure") << false;
        QTest::newRow("unknown order") << "unknown" << QByteArray("failure") << false;
        QTest::newRow("trade closed") << "closed" << QByteArray("success") << false;
    }
    void notification()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, answer);
        QFETCH(bool, applied);
        const auto [email, token] = newCustomer(m_server);
        const QString orderNo = placeOrder(m_server, token);
        QVERIFY(!orderNo.isEmpty());
        const qint64 dueBefore = dueOf(m_server, email);

        QString answered;
        if (kind == QLatin1String("genuine") || kind == QLatin1String("replayed")) {
            answered = m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}}).value("notify_answer").toString();
        } else {
            QJsonObject request{{"out_trade_no", orderNo}};
            if (kind == QLatin1String("forged"))
                request.insert("forge", true);
            else if (kind == QLatin1String("amount"))
                request.insert("fields", QJsonObject{{"total_amount", "0.01"}});
            else if (kind == QLatin1String("app_id"))
                request.insert("fields", QJsonObject{{"app_id", "2021000999999999"}, {"auth_app_id", "2021000999999999"}});
            else if (kind == QLatin1String("seller_id"))
                request.insert("fields", QJsonObject{{"seller_id", "2088000000000001"}});
            else if (kind == QLatin1String("closed"))
                request.insert("fields", QJsonObject{{"trade_status", "TRADE_CLOSED"}});
            else if (kind == QLatin1String("unknown"))
                request = QJsonObject{{"out_trade_no", QString(32, QLatin1Char('e'))},
                                      {"targets", QJsonArray{notifyUrl(m_server)}},
                                      {"fields", QJsonObject{{"total_amount", "30.00"}}}};
            if (kind != QLatin1String("closed") && kind != QLatin1String("unknown"))
                m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}, {"notify", false}});
            answered = m_simulator.call("/sim/notify", request).value("answers").toArray().at(0).toString();
        }
        QCOMPARE(answered.toUtf8(), answer);
        QCOMPARE(isPaid(m_server, orderNo), applied);
        const qint64 dueAfter = dueOf(m_server, email);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(dueAfter),
                 applied ? QDateTime::fromSecsSinceEpoch(std::max(dueBefore, QDateTime::currentSecsSinceEpoch()))
                               .addMonths(1)
                         : QDateTime::fromSecsSinceEpoch(dueBefore));

        if (kind == QLatin1String("replayed")) {
            // The same notification again, as Alipay repeats it: answered, not applied twice.
            const QJsonArray again = m_simulator.call("/sim/notify", {{"out_trade_no", orderNo}}).value("answers").toArray();
            QCOMPARE(again.at(0).toString(), QStringLiteral("success"));
            QCOMPARE(dueOf(m_server, email), dueAfter);
        }
        // The client sees the new due date.
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", token).code(), 200);
    }

    // A paid order refunded in full at Alipay keeps its top-up, answered
    // "success", and the log tells the operator which order, with nothing
    // personal; a partial refund is no such event.
    void refundAfterPaymentIsLogged_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<bool>("logged");
        QTest::newRow("trade closed by a full refund")
            << QJsonObject{{"trade_status", "TRADE_CLOSED"}, {"refund_fee", "30.00"}, {"gmt_refund", "2024-05-01 10:00:00"},
                           {"out_biz_no", "R1"}} << true;
        QTest::newRow("refund of the total")
            << QJsonObject{{"trade_status", "TRADE_SUCCESS"}, {"refund_fee", "30.00"}, {"out_biz_no", "R2"}} << true;
        QTest::newRow("partial refund")
            << QJsonObject{{"trade_status", "TRADE_SUCCESS"}, {"refund_fee", "10.00"}, {"out_biz_no", "R3"}} << false;
    }
    void refundAfterPaymentIsLogged()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(bool, logged);
        const auto [email, token] = newCustomer(m_server);
        const QString orderNo = placeOrder(m_server, token);
        QVERIFY(!orderNo.isEmpty());
        QCOMPARE(m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}}).value("notify_answer").toString(),
                 QStringLiteral("success"));
        const qint64 due = dueOf(m_server, email);

        const QJsonArray answers =
            m_simulator.call("/sim/notify", {{"out_trade_no", orderNo}, {"fields", fields}}).value("answers").toArray();
        QCOMPARE(answers.at(0).toString(), QStringLiteral("success"));
        QVERIFY(isPaid(m_server, orderNo));
        QCOMPARE(dueOf(m_server, email), due);
        const QStringList lines = m_server.log().split(QLatin1Char('\n')).filter(orderNo);
        const QStringList refunds = lines.filter(QStringLiteral("refunded in full"));
        QCOMPARE(refunds.size(), logged ? 1 : 0);
        for (const QString &line : refunds)
            QVERIFY2(!line.contains(email) && !line.contains(kAlipaySellerId)
                         && !line.contains(QStringLiteral("2088102177846880")), // the buyer's id
                     qPrintable(line));
    }

    // The page the buyer comes back to asks the gateway about the trade: a
    // payment whose notification was lost is applied there, once; a trade
    // not paid, or a reply that does not carry Alipay's signature, changes nothing.
    void returnPage_data()
    {
        QTest::addColumn<bool>("pay");
        QTest::addColumn<bool>("forgedReply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("applied");
        QTest::newRow("paid, notification lost") << true << false << 200 << QStringLiteral("支付成功") << true;
        QTest::newRow("not paid") << false << false << 200 << QStringLiteral("等待支付") << false;
        QTest::newRow("paid, reply not signed by Alipay") << true << true << 503 << QStringLiteral("暂时无法确认支付结果")
                                                          << false;
    }
    void returnPage()
    {
        QFETCH(bool, pay);
        QFETCH(bool, forgedReply);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(bool, applied);
        const auto [email, token] = newCustomer(m_server);
        const QString orderNo = placeOrder(m_server, token);
        QVERIFY(!orderNo.isEmpty());
        const qint64 dueBefore = dueOf(m_server, email);
        QByteArray back = "/ssr/alipay/return?out_trade_no=" + orderNo.toLatin1();
        if (pay) {
            const QJsonObject paid = m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}, {"notify", false}});
            QVERIFY(paid.value("notify_answer").isNull());
            back = pathOf(paid.value("return_url").toString());
        }
        m_simulator.call("/sim/forge-replies", {{"on", forgedReply}});
        const int queriesBefore = m_simulator.state().value("queries").toInt();

        const HttpResult page = httpRequest(m_server.port(), "GET", back);
        m_simulator.call("/sim/forge-replies", {{"on", false}});
        QCOMPARE(page.httpStatus, status);
        QVERIFY2(pageText(page).contains(QStringLiteral("<h1>") + title), page.body);
        QCOMPARE(m_simulator.state().value("queries").toInt(), queriesBefore + 1);
        QCOMPARE(isPaid(m_server, orderNo), applied);
        const qint64 dueAfter = dueOf(m_server, email);
        QCOMPARE(dueAfter != dueBefore, applied);

        // Coming back again shows the order as it stands and applies nothing
        // more; a payment refused for a forged reply is applied once Alipay's
        // own reply comes.
        const HttpResult again = httpRequest(m_server.port(), "GET", back);
        if (forgedReply) {
            QVERIFY(pageText(again).contains(QStringLiteral("<h1>支付成功")));
            QVERIFY(isPaid(m_server, orderNo));
        } else {
            if (applied)
                QVERIFY(pageText(again).contains(QStringLiteral("<h1>订单已支付")));
            QCOMPARE(dueOf(m_server, email), dueAfter);
        }
        if (forgedReply)
            QVERIFY(m_server.log().contains(QStringLiteral("the query reply's signature does not verify")));
    }

    // A gateway that takes the query and never answers: at the time-out the
    // return page says so, and nothing changes; the server answers everything
    // else meanwhile.
    void silentGatewayChangesNothing()
    {
        ServerProcess server;
        server.setDemoPayments(false);
        QStringList args = alipayArgs();
        QTcpServer silent; // accepted by the kernel, never answered
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        args[args.indexOf(QStringLiteral("--alipay-gateway")) + 1] =
            QStringLiteral("http://127.0.0.1:%1/gateway.do").arg(silent.serverPort());
        QVERIFY(server.start(args + QStringList{QStringLiteral("--alipay-timeout"), QStringLiteral("2")}));
        const auto [email, token] = newCustomer(server);
        const HttpResult order = server.get("/ssr-pay-order/recharge2/1", token);
        QCOMPARE(order.code(), 200);
        const QString orderNo = QJsonDocument::fromJson(QUrlQuery(QUrl(order.data().toString()))
                                                            .queryItemValue("biz_content", QUrl::FullyDecoded)
                                                            .toUtf8())
                                    .object()
                                    .value("out_trade_no")
                                    .toString();
        QElapsedTimer timer;
        timer.start();
        const auto returning = openConnection(server.port(), "GET /ssr/alipay/return?out_trade_no=" + orderNo.toLatin1()
                                                                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QVERIFY(returning);
        QTest::qWait(300);
        QCOMPARE(server.get("/app/version").httpStatus, 200);
        QVERIFY2(timer.elapsed() < 1500, "the event loop waited for the gateway");
        const QByteArray page = readToClose(returning.get(), 10000);
        const qint64 took = timer.elapsed();
        QVERIFY2(page.startsWith("HTTP/1.1 503 "), page.left(200).constData());
        QVERIFY2(took >= 2000 && took <= 4000, qPrintable(QStringLiteral("answered after %1 ms").arg(took)));
        QVERIFY(!isPaid(server, orderNo));
        QCOMPARE(server.get("/app/version").httpStatus, 200);
    }

    // An order paid just before it expired: Alipay's notification may come
    // hours later, after the server's purge has run; the order is still there
    // and the payment is applied.
    void lateNotificationForAnExpiredOrderIsApplied()
    {
        ServerProcess server;
        QVERIFY(startWithAlipay(server));
        const auto [email, token] = newCustomer(server);
        const QString orderNo = placeOrder(server, token);
        QVERIFY(!orderNo.isEmpty());
        m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}, {"notify", false}});
        QVERIFY(server.sql(QStringLiteral("UPDATE orders SET created_at = created_at - 86400 - 3 * 3600 WHERE order_no = ?"),
                           {orderNo}));
        server.stop();
        QVERIFY(startWithAlipay(server)); // purges at start
        const QJsonArray answers =
            m_simulator.call("/sim/notify", {{"out_trade_no", orderNo}, {"targets", QJsonArray{notifyUrl(server)}}})
                .value("answers")
                .toArray();
        QCOMPARE(answers.at(0).toString(), QStringLiteral("success"));
        QVERIFY(isPaid(server, orderNo));
    }

    // The same notification reaching two servers on one PostgreSQL database
    // at once (Alipay retries, a load balancer spreads) is applied once.
    void notificationAtTwoServersAppliesOnce()
    {
        std::unique_ptr<ServerProcess> first = ServerProcess::onPostgres();
        QVERIFY2(first, "needs the throw-away PostgreSQL cluster");
        QVERIFY(startWithAlipay(*first));
        std::unique_ptr<ServerProcess> second = ServerProcess::sharingDatabaseOf(*first);
        QVERIFY(startWithAlipay(*second));
        const auto [email, token] = newCustomer(*first);
        const qint64 dueBefore = dueOf(*first, email);
        constexpr int kPayments = 4;
        for (int i = 0; i < kPayments; ++i) {
            const QString orderNo = placeOrder(i % 2 ? *second : *first, token);
            QVERIFY(!orderNo.isEmpty());
            m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}, {"notify", false}});
            const QJsonArray answers = m_simulator.call("/sim/notify", {{"out_trade_no", orderNo},
                                                                        {"targets", QJsonArray{notifyUrl(*first), notifyUrl(*second)}}})
                                           .value("answers")
                                           .toArray();
            QCOMPARE(answers, (QJsonArray{"success", "success"}));
            QVERIFY(isPaid(*first, orderNo));
        }
        QCOMPARE(QDateTime::fromSecsSinceEpoch(dueOf(*first, email)),
                 QDateTime::fromSecsSinceEpoch(std::max(dueBefore, QDateTime::currentSecsSinceEpoch())).addMonths(kPayments));
    }

    // Alipay's key tool and open platform hand out keys as bare base64 on one
    // line (the application's as PKCS#1 or PKCS#8, Alipay's as
    // SubjectPublicKeyInfo): the server takes them so.
    void keysInTheKeyToolsForm()
    {
        QTemporaryDir dir;
        const QString pkcs1 = dir.filePath(QStringLiteral("pkcs1.pem"));
        QCOMPARE(openssl({QStringLiteral("pkey"), QStringLiteral("-in"), appPrivateKey(), QStringLiteral("-traditional"),
                          QStringLiteral("-out"), pkcs1}),
                 0);
        const auto bare = [&](const QString &pem, const QString &name) {
            QFile in(pem);
            in.open(QIODevice::ReadOnly);
            QByteArray base64;
            for (const QByteArray &line : in.readAll().split('\n')) {
                if (!line.startsWith("-----"))
                    base64 += line.trimmed();
            }
            QFile out(dir.filePath(name));
            out.open(QIODevice::WriteOnly);
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            out.write(base64 + '\n');
            return out.fileName();
        };
        QStringList args = alipayArgs();
        args[args.indexOf(QStringLiteral("--alipay-private-key")) + 1] = bare(pkcs1, QStringLiteral("app-private.txt"));
        args[args.indexOf(QStringLiteral("--alipay-public-key")) + 1] =
            bare(m_simulator.alipayPublicKey(), QStringLiteral("alipay-public.txt"));
        ServerProcess server;
        server.setDemoPayments(false);
        QVERIFY(server.start(args));
        const auto [email, token] = newCustomer(server);
        const QString orderNo = placeOrder(server, token);
        QVERIFY(!orderNo.isEmpty());
        QCOMPARE(m_simulator.call("/sim/pay", {{"out_trade_no", orderNo}}).value("notify_answer").toString(),
                 QStringLiteral("success"));
        QVERIFY(isPaid(server, orderNo));
    }

    // Keys come from files only, and a key file that others may read, or
    // that holds no key, stops the start.
    void refusedOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("problem");
        QTest::newRow("private key readable by others") << "--alipay-private-key" << "readable";
        QTest::newRow("no key in the public key file") << "--alipay-public-key" << "garbage";
        QTest::newRow("public key missing") << "--alipay-public-key" << "missing";
        QTest::newRow("public key writable by the group") << "--alipay-public-key" << "group-writable";
        QTest::newRow("public key writable by others") << "--alipay-public-key" << "other-writable";
        QTest::newRow("seller id missing") << "--alipay-seller-id" << "missing";
        QTest::newRow("seller id not digits") << "--alipay-seller-id" << "2088-me";
        QTest::newRow("plain http to another host") << "--alipay-gateway" << "http://openapi.alipay.com/gateway.do";
    }
    void refusedOptions()
    {
        QFETCH(QString, option);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QStringList args = alipayArgs();
        const qsizetype at = args.indexOf(option) + 1;
        if (problem == QLatin1String("readable")) {
            const QString copy = dir.filePath(QStringLiteral("key.pem"));
            QVERIFY(QFile::copy(appPrivateKey(), copy));
            QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
            args[at] = copy;
        } else if (problem == QLatin1String("garbage")) {
            QFile garbage(dir.filePath(QStringLiteral("alipay.pem")));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A\n");
            garbage.close();
            args[at] = garbage.fileName();
        } else if (problem.endsWith(QLatin1String("-writable"))) {
            const QString copy = dir.filePath(QStringLiteral("alipay.pem"));
            QVERIFY(QFile::copy(m_simulator.alipayPublicKey(), copy));
            QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                    | QFileDevice::ReadOther
                                                    | (problem.startsWith(QLatin1String("group"))
                                                           ? QFileDevice::WriteGroup : QFileDevice::WriteOther)));
            args[at] = copy;
        } else if (problem == QLatin1String("missing")) {
            args.remove(at - 1, 2);
        } else {
            args[at] = problem;
        }
        ServerProcess server;
        QByteArray output;
        QByteArray errors;
        QCOMPARE(server.runTool(args + QStringList{QStringLiteral("--port"), QStringLiteral("0")}, {}, &output, &errors), 1);
        QVERIFY2(errors.contains(option.toUtf8()), errors.constData());
    }

    // Neither the application's key nor the signatures reach the log.
    void keysAndSignaturesStayOutOfTheLog()
    {
        QFile key(appPrivateKey());
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QList<QByteArray> keyLines = key.readAll().split('\n');
        const QString log = m_server.log();
        QVERIFY(log.contains(QStringLiteral("alipay notification refused")));
        for (const QByteArray &line : keyLines) {
            if (line.size() > 20)
                QVERIFY(!log.contains(QString::fromLatin1(line)));
        }
        QVERIFY(!log.contains(QStringLiteral("sign=")));
        QVERIFY(!log.contains(QStringLiteral("out_trade_no=")));
    }
};

QTEST_GUILESS_MAIN(TestServerAlipay)
#include "tst_server_alipay.moc"
