// Two backends on one PostgreSQL database, as behind a load balancer: what one
// issues the other honours, concurrent writes through both are all kept, and
// a source's throttle budget is one budget however its requests are spread.
#include "ServerHarness.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

QByteArray seg(const QString &value)
{
    return QUrl::toPercentEncoding(value, "!$&'()*+,;=:@");
}

} // namespace

class TestServerShared : public QObject
{
    Q_OBJECT

private:
    ServerProcess m_first;
    std::unique_ptr<ServerProcess> m_second;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(testsUsePostgres(), "runs with YUNDO_TEST_DATABASE=postgresql");
        QVERIFY(m_first.start());
        m_second = ServerProcess::sharingDatabaseOf(m_first);
        QVERIFY(m_second->start());
    }

    void cleanupTestCase()
    {
        m_second->stop();
        m_first.stop();
    }

    void whatOneIssuesTheOtherHonours()
    {
        // The code mailed by the first is accepted by the second: they share the server key.
        const QString email = QStringLiteral("shared@example.com");
        QCOMPARE(m_first.get("/ssr-user/registerEmail/" + seg(email)).code(), 200);
        const HttpResult reg = m_second->post("/ssr-user/register", {{"email", email}, {"passWord", "pw-shared"},
                                                                     {"deviceId", "dev"},
                                                                     {"randomCode", m_first.lastCodeFor(email)}});
        QCOMPARE(reg.code(), 200);
        const QString token = reg.data().toString();
        QCOMPARE(m_first.get("/ssr-line/lines", token).code(), 200);

        const HttpResult login = m_first.post("/ssr-user/login", {{"email", email}, {"passWord", "pw-shared"}});
        QCOMPARE(login.code(), 200);
        QCOMPARE(m_second->get("/ssr-user/dueDateTime", login.data().toString()).code(), 200);
    }

    void parallelTopUpsThroughBothLoseNothing()
    {
        const QString admin = QStringLiteral("root@example.com");
        QCOMPARE(m_first.runTool({QStringLiteral("--add-admin"), admin}, "root-pw\n"), 0);
        const QString adminToken = m_second->post("/ssr-user/login", {{"email", admin}, {"passWord", "root-pw"}}).data().toString();
        QVERIFY(!adminToken.isEmpty());
        const QString customer = QStringLiteral("customer@example.com");
        QCOMPARE(m_first.runTool({QStringLiteral("--add-user"), customer}, "cust-pw\n"), 0);
        const qint64 dueBefore = m_first.sqlValue(QStringLiteral("SELECT due_at FROM users WHERE email_key = ?"), {customer}).toLongLong();

        // Twenty one-month top-ups, all in flight at once, half through each server.
        const QByteArray request = "GET /ssr/ssr-user/topUp/" + seg(customer) + "/1 HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: "
            + adminToken.toLatin1() + "\r\nConnection: close\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 20; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(ownSource());
            socket->connectToHost(QHostAddress::LocalHost, i % 2 ? m_first.port() : m_second->port());
            QVERIFY(socket->waitForConnected(5000));
            socket->write(request);
            socket->flush();
            sockets.push_back(std::move(socket));
        }
        int succeeded = 0;
        for (auto &socket : sockets) {
            QByteArray raw;
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(10000))
                raw += socket->readAll();
            raw += socket->readAll();
            const QJsonObject envelope = QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
            succeeded += envelope.value("statusCode").toInt() == 200;
        }
        QCOMPARE(succeeded, 20);
        const qint64 dueAfter = m_first.sqlValue(QStringLiteral("SELECT due_at FROM users WHERE email_key = ?"), {customer}).toLongLong();
        QCOMPARE(QDateTime::fromSecsSinceEpoch(dueAfter), QDateTime::fromSecsSinceEpoch(dueBefore).addMonths(20));
    }

    // A source guessing reset devices (twenty tries an hour over all
    // accounts) spends its budget half on each server: both refuse it then.
    void aSourceSharesOneThrottleBudgetAcrossServers()
    {
        const QHostAddress guesser(QStringLiteral("127.0.0.6"));
        const auto reset = [&guesser](ServerProcess &server, int account) {
            return server.get("/ssr-user/resetPassword/" + seg(QStringLiteral("nobody%1@example.com").arg(account)) + "/d",
                              {}, guesser)
                .code();
        };
        for (int i = 0; i < 20; ++i)
            QCOMPARE(reset(i % 2 ? m_first : *m_second, i), 400);
        QCOMPARE(reset(m_first, 20), 429);
        QCOMPARE(reset(*m_second, 21), 429);
        // Another source is served as before.
        QCOMPARE(m_second->get("/ssr-user/resetPassword/" + seg(QStringLiteral("nobody22@example.com")) + "/d").code(),
                 400);
    }
};

QTEST_GUILESS_MAIN(TestServerShared)
#include "tst_server_shared.moc"
