// The payment page in a real browser: headless Chromium, driven over its
// DevTools protocol, renders the demo page and pays at a real mouse click on
// its button, with JavaScript on and with it off. A screenshot of the page is
// written where YUNDO_SCREENSHOT_DIR names, when it is set. With Alipay, the
// browser goes from the order's address to the gateway simulator's cashier
// and is sent back to the server's return page.
#include "AlipaySimulator.h"
#include "ServerHarness.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

// The package both cases buy, 季度套餐, runs three months.
constexpr int kQuarterMonths = 3;

// Reads the stored due date in seconds since the epoch straight from the database, so the tests
// can compare it to the second and not through the text the server's API gives.
qint64 dueOf(ServerProcess &server, const QString &email)
{
    return server.sqlValue(QStringLiteral("SELECT due_at FROM users WHERE email_key = ?"), {email}).toLongLong();
}

// Puts the account's due date ten days ahead, where a payment extends it
// from; that date.
qint64 dueInTenDays(ServerProcess &server, const QString &email)
{
    const qint64 due = QDateTime::currentDateTime().addDays(10).toSecsSinceEpoch();
    // A failed update gives 0, which the callers catch by checking that the date is above zero
    // before they go on.
    if (!server.sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email_key = ?"), {due, email}))
        return 0;
    return due;
}

// Counts calendar months in local time, not blocks of 30 days, and addMonths falls back to the
// last day of a shorter month: 30 November plus 3 months gives the end of February. The tests
// compare the result for equality, so the server has to count the same way.
qint64 monthsLater(qint64 secs, int months)
{
    return QDateTime::fromSecsSinceEpoch(secs).addMonths(months).toSecsSinceEpoch();
}

const QString kChromium = QStringLiteral("/usr/bin/chromium");

// One headless Chromium with a page target, and the commands sent to it.
class Browser
{
public:
    bool start()
    {
        m_process.setProgram(kChromium);
        // Port 0 lets Chromium choose a free port, so it can't clash with another instance. The
        // temporary profile starts without cookies or cache and is also where the chosen port is
        // read from. The about:blank argument gives it the page target that is looked up below.
        m_process.setArguments({QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                                QStringLiteral("--window-size=800,600"), QStringLiteral("--remote-debugging-port=0"),
                                QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Chromium names its DevTools port in the profile once it listens.
        QElapsedTimer timer;
        timer.start();
        QFile portFile(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
        // The file can exist before its content is written, so the size is checked too. On a
        // timeout the loop just ends, and the open or the connection below fails instead.
        while (timer.elapsed() < 30000 && !(portFile.exists() && portFile.size() > 0))
            QTest::qWait(100);
        if (!portFile.open(QIODevice::ReadOnly))
            return false;
        // Only the first line holds the port.
        const int port = QString::fromLatin1(portFile.readLine()).trimmed().toInt();
        const QJsonArray targets = getJson(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))).array();
        // The list can hold targets of other types, so the first one of type page is taken.
        for (const QJsonValue &target : targets) {
            if (target.toObject().value("type").toString() == QLatin1String("page")) {
                m_socket.open(QUrl(target.toObject().value("webSocketDebuggerUrl").toString()));
                QEventLoop loop;
                QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
                // The timer is tied to the loop and goes away with it. The loop ends the same way
                // on connection and on timeout, so the socket's state decides the result below.
                QTimer::singleShot(10000, &loop, &QEventLoop::quit);
                loop.exec();
                // Command replies and events arrive on the same socket and are queued together.
                // call() takes out replies by id, waitForLoad() takes out load events, and each
                // leaves the rest for the other.
                QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                                 [this](const QString &text) { m_messages.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
                return m_socket.state() == QAbstractSocket::ConnectedState;
            }
        }
        return false;
    }
    ~Browser()
    {
        // Chromium must have ended before the members are destroyed, because it writes to the
        // profile directory that is then removed.
        m_socket.close();
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Sends a command and waits for its result.
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        // Ids start at 1. An event has no id and reads as 0 in the search below, so it can't be
        // mistaken for a reply.
        const int id = ++m_nextId;
        m_socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}}).toJson(QJsonDocument::Compact)));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            for (qsizetype i = 0; i < m_messages.size(); ++i) {
                // An error reply has no result, so the caller gets an empty object, the same as
                // after a timeout.
                if (m_messages[i].value("id").toInt() == id)
                    return m_messages.takeAt(i).value("result").toObject();
            }
            // qWait runs the event loop, without which the socket would deliver no messages.
            QTest::qWait(20);
        }
        return {};
    }

    // Waits for the page to have loaded since the last call.
    bool waitForLoad()
    {
        // Load events come only after Page.enable was called. One that arrived while call() was
        // waiting is still queued and is found on the first pass.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            for (qsizetype i = 0; i < m_messages.size(); ++i) {
                if (m_messages[i].value("method").toString() == QLatin1String("Page.loadEventFired")) {
                    m_messages.removeAt(i);
                    return true;
                }
            }
            QTest::qWait(20);
        }
        return false;
    }

    // The queue is emptied before navigating, so that a load event left from an earlier page can't
    // satisfy the next waitForLoad(). Clearing it afterwards could drop the new page's event,
    // which may come before the reply.
    void open(const QString &url)
    {
        m_messages.clear();
        call(QStringLiteral("Page.navigate"), {{"url", url}});
    }

    // Asks for the document afresh each time, since node ids don't outlive a navigation. The DOM
    // commands don't run script in the page, so this works with JavaScript off too. If a command
    // fails the result is an empty string.
    QString html()
    {
        const QJsonObject root = call(QStringLiteral("DOM.getDocument")).value("root").toObject();
        return call(QStringLiteral("DOM.getOuterHTML"), {{"nodeId", root.value("nodeId")}}).value("outerHTML").toString();
    }

    // A real mouse click in the middle of the first element matching the selector.
    bool click(const QString &selector)
    {
        const QJsonObject root = call(QStringLiteral("DOM.getDocument")).value("root").toObject();
        const int node = call(QStringLiteral("DOM.querySelector"), {{"nodeId", root.value("nodeId")}, {"selector", selector}})
                             .value("nodeId")
                             .toInt();
        // Node id 0 means that nothing matched the selector.
        if (node == 0)
            return false;
        // The quad is four corners as x, y pairs in order around the box. An element that isn't
        // rendered has no box model, which leaves the array empty.
        const QJsonArray quad =
            call(QStringLiteral("DOM.getBoxModel"), {{"nodeId", node}}).value("model").toObject().value("content").toArray();
        if (quad.size() < 8)
            return false;
        // Items 0, 1 and 4, 5 are opposite corners, so their mean is the centre: corners (100,
        // 200) and (180, 240) give (140, 220). The point is relative to the viewport and nothing
        // scrolls here, so the element has to be within the window.
        const double x = (quad[0].toDouble() + quad[4].toDouble()) / 2;
        const double y = (quad[1].toDouble() + quad[5].toDouble()) / 2;
        // Cleared before the click, so that a following waitForLoad() sees only a page load that
        // the click caused.
        m_messages.clear();
        for (const char *type : {"mousePressed", "mouseReleased"})
            call(QStringLiteral("Input.dispatchMouseEvent"),
                 {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
        return true;
    }

private:
    // Blocks until the reply is finished or ten seconds have passed. A failed or cut-off reply
    // parses to a null document, whose array is empty, so start() finds no target and returns
    // false.
    static QJsonDocument getJson(const QUrl &url)
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return doc;
    }

    // Declared before the process, so it is destroyed after it.
    QTemporaryDir m_profile;
    QProcess m_process;
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
    int m_nextId = 0;
};

} // namespace

// The demo page cases share one server and account, and each sets the due date anew, so neither
// depends on the other. The Alipay cases start their own server, as it needs other settings.
class TestServerBrowser : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    QString m_token;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(kChromium), "no Chromium; scripts/setup-deps installs it");
        QVERIFY(m_server.start());
        QCOMPARE(m_server.runTool({QStringLiteral("--add-user"), QStringLiteral("buyer@example.com")}, "pw-buyer\n"), 0);
        m_token = m_server.post("/ssr-user/login", {{"email", "buyer@example.com"}, {"passWord", "pw-buyer"}})
                      .data()
                      .toString();
        QVERIFY(!m_token.isEmpty());
    }

    void cleanupTestCase() { m_server.stop(); }

    void buttonPaysInTheBrowser_data()
    {
        QTest::addColumn<bool>("javaScript");
        QTest::newRow("JavaScript on") << true;
        QTest::newRow("JavaScript off") << false;
    }
    void buttonPaysInTheBrowser()
    {
        QFETCH(bool, javaScript);
        const qint64 dueAt = dueInTenDays(m_server, QStringLiteral("buyer@example.com"));
        QVERIFY(dueAt > 0);
        // The date as the API shows it, kept to tell whether it has changed before and after the
        // click.
        const QString due = m_server.get("/ssr-user/dueDateTime", m_token).data().toString();
        const HttpResult order = m_server.get("/ssr-pay-order/recharge2/2", m_token);
        QCOMPARE(order.code(), 200);

        Browser browser;
        QVERIFY(browser.start());
        browser.call(QStringLiteral("Page.enable"));
        // The switch disables scripts, hence the negation, and it has to be set before the page is
        // opened to cover its loading.
        browser.call(QStringLiteral("Emulation.setScriptExecutionDisabled"), {{"value", !javaScript}});
        browser.open(order.data().toString());
        QVERIFY(browser.waitForLoad());
        const QString page = browser.html();
        QVERIFY2(page.contains(QStringLiteral("季度套餐")) && page.contains(QStringLiteral("¥80")), qPrintable(page));
        // Merely opening the payment page must not extend the date.
        QCOMPARE(m_server.get("/ssr-user/dueDateTime", m_token).data().toString(), due);

        // Taken in one of the two rows only, as both would write the same file.
        if (javaScript && qEnvironmentVariableIsSet("YUNDO_SCREENSHOT_DIR")) {
            const QByteArray png = QByteArray::fromBase64(
                browser.call(QStringLiteral("Page.captureScreenshot"), {{"format", "png"}}).value("data").toString().toLatin1());
            QFile shot(QDir(qEnvironmentVariable("YUNDO_SCREENSHOT_DIR")).filePath(QStringLiteral("payment-page.png")));
            QVERIFY(shot.open(QIODevice::WriteOnly));
            shot.write(png);
        }

        QVERIFY(browser.click(QStringLiteral("button[type=submit]")));
        QVERIFY(browser.waitForLoad());
        QVERIFY2(browser.html().contains(QStringLiteral("支付成功")), qPrintable(browser.html()));
        QVERIFY(m_server.get("/ssr-user/dueDateTime", m_token).data().toString() != due);
        // Exact equality shows that the payment was applied once and counted from the old due
        // date, not from today: 11 June becomes 11 September, where a second application would
        // give 11 December.
        QCOMPARE(dueOf(m_server, QStringLiteral("buyer@example.com")), monthsLater(dueAt, kQuarterMonths));
    }

    // Paying at the simulator's cashier brings the browser back to the
    // server's return page, which shows the paid order: applied by the
    // notification, or, when that was lost, by the page's own query.
    void alipayReturnPageInTheBrowser_data()
    {
        QTest::addColumn<bool>("loseNotification");
        QTest::addColumn<QString>("title");
        QTest::newRow("notification sent") << false << QStringLiteral("订单已支付");
        QTest::newRow("notification lost") << true << QStringLiteral("支付成功");
    }
    void alipayReturnPageInTheBrowser()
    {
        QFETCH(bool, loseNotification);
        QFETCH(QString, title);
        // The order matters: the simulator needs the public key to start, and the server's
        // arguments come from the running simulator and the keys.
        AlipayAppKeys keys;
        QVERIFY(keys.make());
        AlipaySimulator simulator;
        QVERIFY(simulator.start(keys.publicKey()));
        ServerProcess server;
        server.setDemoPayments(false);
        QVERIFY(server.start(simulator.serverArgs(keys)));
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("alipay@example.com")}, "pw-alipay\n"), 0);
        const QString token = server.post("/ssr-user/login", {{"email", "alipay@example.com"}, {"passWord", "pw-alipay"}})
                                  .data()
                                  .toString();
        const qint64 dueAt = dueInTenDays(server, QStringLiteral("alipay@example.com"));
        QVERIFY(dueAt > 0);
        const QString due = server.get("/ssr-user/dueDateTime", token).data().toString();
        const HttpResult order = server.get("/ssr-pay-order/recharge2/2", token);
        QCOMPARE(order.code(), 200);

        Browser browser;
        QVERIFY(browser.start());
        browser.call(QStringLiteral("Page.enable"));
        browser.open(order.data().toString());
        QVERIFY(browser.waitForLoad());
        // The amount with decimals is looked for on the cashier's page, which the browser reached
        // from the order's address.
        QVERIFY2(browser.html().contains(QStringLiteral("¥80.00")), qPrintable(browser.html()));
        // Has to be ticked before the form is submitted. It loads no page, so there is nothing to
        // wait for.
        if (loseNotification)
            QVERIFY(browser.click(QStringLiteral("input[name=lose_notification]")));
        QVERIFY(browser.click(QStringLiteral("button[type=submit]")));
        QVERIFY(browser.waitForLoad());
        const QString page = browser.html();
        // The opening tag ties the title to the start of the heading, which tells the two rows
        // apart.
        QVERIFY2(page.contains(QStringLiteral("<h1>") + title) && page.contains(QStringLiteral("季度套餐")), qPrintable(page));
        QVERIFY(server.get("/ssr-user/dueDateTime", token).data().toString() != due);
        QCOMPARE(dueOf(server, QStringLiteral("alipay@example.com")), monthsLater(dueAt, kQuarterMonths));
        // Checked even though the payment went through; what the simulator lists is printed one
        // entry a line on failure.
        QVERIFY2(simulator.rejected().isEmpty(), qPrintable(simulator.rejected().join(QLatin1Char('\n'))));
    }
};

// The browser is a separate headless process, so the test needs an event loop but no display.
QTEST_GUILESS_MAIN(TestServerBrowser)
#include "tst_server_browser.moc"
