// The subscription panel and the packages page against a scripted loopback
// backend: how values become text, the order of the panel's two requests,
// the expired-login dialog (once for several loads), silence on other
// failures, the panel's look, and the pay button's single order and the
// payment addresses it opens.
#include "AccountFixtures.h"
#include "LoopbackHttpServer.h"

#include "account/UserTime.h"
#include "account/UserTimeState.h"
#include "account/VPNPackagePage.h"
#include "account/VPNPackagePageState.h"
#include "widgets/BottomSheet.h"
#include "widgets/Colors.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Pastes data into the envelope as raw JSON, so a text has to bring its own quotes: envelope(200,
// R"("x")") ends in "data":"x"}, while null, a number or an object goes in bare. The code stands
// inside the body. Nothing is escaped, so text must hold no quote or backslash.
QByteArray envelope(int code, const QByteArray &data, const QByteArray &text = "成功")
{
    return R"({"statusCode":)" + QByteArray::number(code) + R"(,"statusText":")" + text + R"(","data":)" + data + "}";
}

const QByteArray kDue = envelope(200, R"("2025-06-30 12:00:00")");
// The default traffic record. Its 12, 200 and 12.5 come back in the expected texts and sentences
// of many tests below, so a change here means changing those too.
const QByteArray kTraffic = envelope(200, R"({"resetDay":12,"total":200,"used":12.5})");
const QByteArray kPackages = envelope(
    200, QByteArray(R"([{"name":"月度套餐","amount":30,"showAmount":0},)") + R"({"name":"季度套餐","amount":80,"showAmount":10},)"
             + R"({"name":"年度套餐","amount":288,"showAmount":72}])");

} // namespace

// The tests share one bed and one server, and steer the server through m_replies and m_held.
// QtTest runs init() before each test function and each data row, so a test states just its
// departures from the two default replies.
class TestUserTime : public QObject
{
    Q_OBJECT

private:
    AccountTestBed m_bed;
    LoopbackHttpServer m_server;
    // Reply bodies by the end of the request path; an empty body never answers.
    QHash<QByteArray, QByteArray> m_replies;
    // Ends of request paths whose replies are held back until released.
    QSet<QByteArray> m_held;

    // Gives the last path segment of the requests in the order they arrived, so comparing with a
    // list checks both which calls were made and their sequence. A target ending in /getLl reads
    // "getLl"; one without a slash would come back whole, since lastIndexOf then gives -1.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> result;
        for (const auto &request : m_server.requests())
            result << request.target.mid(request.target.lastIndexOf('/') + 1);
        return result;
    }

    // Returns a panel state after one complete load, so with the default replies it already holds
    // known values. Tests of a failing reload call this first and change m_replies afterwards,
    // which lets them see whether the old values survive.
    std::unique_ptr<_UserTimeState> loadedState()
    {
        auto state = std::make_unique<_UserTimeState>(m_bed.dialogs, m_bed.navigator);
        QCoro::waitFor(state->getTime());
        return state;
    }

    static QStringList texts(const _UserTimeState &state)
    {
        // The order is due date, reset day, total, used. The expected lists below depend on it,
        // and it differs from the traffic sentence, where used comes before total.
        return {state.dueText(), state.resetDay(), state.total(), state.used()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bed.setUp();
        // The handler looks into m_replies and m_held when a request arrives, so a test can change
        // the script between two loads without installing a new handler.
        m_server.setHandler([this](const LoopbackHttpServer::Request &request) {
            const QByteArray name = request.target.mid(request.target.lastIndexOf('/') + 1);
            LoopbackHttpServer::Reply reply;
            // A path that was not scripted gets a readable 404 envelope instead of an empty body,
            // because an empty body means silence and would leave the caller waiting for its
            // timeout.
            reply.body = m_replies.value(name, envelope(404, "null", "no such endpoint"));
            reply.neverAnswer = reply.body.isEmpty();
            reply.held = m_held.contains(name);
            return reply;
        });
        QVERIFY(m_server.listen());
    }

    void cleanupTestCase() { m_bed.tearDown(); }

    // Only the panel's two calls are scripted here. A test that opens the packages page has to add
    // "goodList" itself, and one that pays also adds "1", the last path segment of the order.
    void init()
    {
        m_bed.reset();
        Api::setBaseUrl(m_server.baseUrl());
        m_server.clearRequests();
        m_replies = {{"dueDateTime", kDue}, {"getLl", kTraffic}};
        m_held.clear();
    }

    // Stands here rather than at the end of the test that shortens the timeouts, because a failed
    // QCOMPARE returns early and the short values would otherwise carry over into the following
    // tests.
    void cleanup() { HttpUtils::setTimeoutsForTesting({}); }

    // A value is shown in the form it was written in: the shortest decimal
    // that reads back the same, ".0" kept on a whole number written with a
    // point, a text unchanged.
    void valuesShowAsWritten_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("shown");
        QTest::newRow("12") << QByteArray("12") << "12";
        QTest::newRow("12.0") << QByteArray("12.0") << "12.0";
        QTest::newRow("12.5") << QByteArray("12.5") << "12.5";
        // Without quotes 12.50 is a JSON number and loses its trailing zero; the quoted row after
        // it is a text and keeps it. The amounts 29.90 below form the same pair.
        QTest::newRow("12.50") << QByteArray("12.50") << "12.5";
        QTest::newRow("text 12.50") << QByteArray(R"("12.50")") << "12.50";
        QTest::newRow("30") << QByteArray("30") << "30";
        QTest::newRow("30.0") << QByteArray("30.0") << "30.0";
        QTest::newRow("29.90") << QByteArray("29.90") << "29.9";
        QTest::newRow("text 29.90") << QByteArray(R"("29.90")") << "29.90";
    }

    void valuesShowAsWritten()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, shown);
        // The same value goes into all three figures, and below into both amounts, so one row
        // checks each place where a number becomes text.
        m_replies["getLl"] = envelope(200, R"({"resetDay":)" + json + R"(,"total":)" + json + R"(,"used":)" + json + "}");
        m_replies["goodList"] = envelope(200, R"([{"name":"月度","amount":)" + json + R"(,"showAmount":)" + json + "}]");

        const auto panel = loadedState();
        QCOMPARE(texts(*panel), (QStringList{"2025-06-30 12:00:00", shown, shown, shown}));

        _VPNPackagePageState packages(m_bed.toast, m_bed.opener);
        QCoro::waitFor(packages.initGoods());
        QCOMPARE(packages.card(0).amount, shown);
        QCOMPARE(packages.card(0).showAmount, shown);
        // No card has been picked at this point: a price is already there once initGoods() has
        // finished, and it reads the same as on the first card.
        QCOMPARE(packages.priceText(), std::optional<QString>(shown));
    }

    void missingFiguresReadNull()
    {
        // Leaves out resetDay and total altogether. An absent figure becomes the word "null" in
        // its text and in the sentence, while the one that is present still shows normally.
        m_replies["getLl"] = envelope(200, R"({"used":3})");
        const auto panel = loadedState();
        QCOMPARE(texts(*panel), (QStringList{"2025-06-30 12:00:00", "null", "null", "3"}));
        QCOMPARE(panel->dueSentence(), QStringLiteral("2025-06-30 12:00:00后到期，null天后重置流量"));
        QCOMPARE(panel->trafficSentence(), QStringLiteral("已用3 GB / 总计null GB"));
    }

    void requestsRunOneAfterTheOther()
    {
        const auto panel = loadedState();
        QCOMPARE(targets(), (QList<QByteArray>{"dueDateTime", "getLl"}));

        // The due date hangs: the traffic is not asked for until it has failed.
        m_server.clearRequests();
        // Short enough for the hanging request to fail within the test, yet more than twice the
        // 700 ms wait below, so the look at the requests falls while the due date is still
        // pending.
        HttpUtils::setTimeoutsForTesting({1500ms, 1500ms, 1500ms});
        HttpUtils::resetForTesting();
        m_replies["dueDateTime"] = {};
        m_replies["getLl"] = envelope(200, R"({"resetDay":5,"total":100,"used":1})");
        // A QCoro task starts running when it is called, so the first request goes out during the
        // wait below. The task is kept so that its end can be awaited later.
        auto loading = panel->getTime();
        QTest::qWait(700);
        // Had the two requests been sent side by side, getLl would be in this list by now.
        QCOMPARE(targets(), QList<QByteArray>{"dueDateTime"});
        QCoro::waitFor(std::move(loading));
        QCOMPARE(targets(), (QList<QByteArray>{"dueDateTime", "getLl"}));
        // The due date's own failure is not looked at: it leaves an empty due text.
        QCOMPARE(texts(*panel), (QStringList{"", "5", "100", "1"}));
        QCOMPARE(panel->dueSentence(), QStringLiteral("后到期，5天后重置流量"));
    }

    void expiredLoginAsksThenShowsTheLoginScreen_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::newRow("确定") << true;
        QTest::newRow("click beside the dialog") << false;
    }

    void expiredLoginAsksThenShowsTheLoginScreen()
    {
        QFETCH(bool, pressed);
        AccountTestBed::signIn(QStringLiteral("old-token"));
        // Loaded while the replies are still good, so that the expiry meets a filled panel and the
        // texts compared below can show that it wipes nothing.
        const auto panel = loadedState();
        m_replies["getLl"] = envelope(440, R"("")", "登录已过期");
        m_bed.dialogs.alertAnswer = pressed;

        QCoro::waitFor(panel->getTime());
        // The recorded entry joins the icon, message and button with bars. The message is the
        // client's own wording, not the statusText sent with the 440.
        QCOMPARE(m_bed.dialogs.asked, QStringList{"alert:assets/imgs/dialog/error.png|登录信息已过期|确定"});
        QCOMPARE(texts(*panel), (QStringList{"2025-06-30 12:00:00", "12", "200", "12.5"}));
        using Call = QPair<RecordingNavigator::Kind, Screen>;
        const QList<Call> expected{{RecordingNavigator::Kind::ClearAndShow, Screen::Login}};
        QCOMPARE(m_bed.navigator.calls, pressed ? expected : QList<Call>());
        // The token stays; only navigation happens here.
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kUserToken)), std::optional<QString>("old-token"));
        // The dialog is the only message: neither an info nor an error toast may accompany it.
        // Other toast calls, such as a dismiss, are let through by the filter.
        QVERIFY(m_bed.toast.calls.filter(QRegularExpression("^(info|error)")).isEmpty());
    }

    // The refresh icon pressed twice against an expired login: one dialog.
    // Once it is answered, "确定" has led to the login screen and nothing asks
    // again; a click beside it leaves the user where they were, and the next
    // load that meets the expiry asks again.
    void severalLoadsMeetingAnExpiredLoginAskOnce_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::newRow("确定") << true;
        QTest::newRow("click beside the dialog") << false;
    }

    void severalLoadsMeetingAnExpiredLoginAskOnce()
    {
        QFETCH(bool, pressed);
        AccountTestBed::signIn(QStringLiteral("old-token"));
        m_replies["getLl"] = envelope(440, R"("")", "登录已过期");
        // Keeps the first dialog open, so that the second load meets the expiry while the question
        // is still unanswered. With an immediate answer the two loads would not overlap at the
        // dialog.
        m_bed.dialogs.holdAlerts = true;
        m_bed.dialogs.alertAnswer = pressed;
        _UserTimeState panel(m_bed.dialogs, m_bed.navigator);
        int finished = 0;
        // Declared after the counter and therefore destroyed before it, which ends the connection
        // while the captured reference is still valid.
        QObject context;
        connect(&HttpUtils::instance(), &HttpUtils::callFinished, &context, [&finished] { ++finished; });

        // The returned tasks are dropped on purpose, as the coroutines run on without being
        // awaited. Two loads of two requests each make the four finished calls waited for below.
        panel.getTime();
        panel.getTime();
        QTRY_COMPARE(finished, 4);
        // The counter can reach four before the last coroutine has dealt with its reply, so a
        // second dialog gets a moment to appear before the count is checked.
        QTest::qWait(50);
        QCOMPARE(m_bed.dialogs.asked, QStringList{"alert:assets/imgs/dialog/error.png|登录信息已过期|确定"});
        QCOMPARE(m_bed.dialogs.openAlerts, 1);

        m_bed.dialogs.answerHeldAlerts();
        QTRY_COMPARE(m_bed.dialogs.openAlerts, 0);
        using Call = QPair<RecordingNavigator::Kind, Screen>;
        const QList<Call> toLogin{{RecordingNavigator::Kind::ClearAndShow, Screen::Login}};
        QCOMPARE(m_bed.navigator.calls, pressed ? toLogin : QList<Call>());

        m_bed.dialogs.holdAlerts = false;
        QCoro::waitFor(panel.getTime());
        // The backend still answers 440 here. After "确定" the third load stays quiet and the total
        // remains 1; after a click beside the dialog it asks once more, which makes 2.
        QCOMPARE(m_bed.dialogs.asked.size(), pressed ? 1 : 2);
        QCOMPARE(m_bed.navigator.calls, pressed ? toLogin : QList<Call>());
    }

    void otherFailuresChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("dueReply");
        QTest::addColumn<QByteArray>("trafficReply");
        QTest::newRow("traffic refused") << kDue << envelope(500, R"("")", "服务器繁忙");
        QTest::newRow("traffic 401") << kDue << envelope(401, R"("")", "未登录");
        QTest::newRow("traffic unreadable") << kDue << QByteArray("<html>oops</html>");
        // The envelope is a success, but its data is a text and not an object, so there are no
        // figures to take.
        QTest::newRow("traffic without a record") << kDue << envelope(200, R"("12")");
        QTest::newRow("both refused") << envelope(500, R"("")") << envelope(503, R"("")");
    }

    // The due date is taken over only together with a readable traffic record. In "both refused"
    // the old date therefore stays, whereas in requestsRunOneAfterTheOther() the due date fails,
    // the traffic succeeds, and the due text becomes empty.
    void otherFailuresChangeNothing()
    {
        QFETCH(QByteArray, dueReply);
        QFETCH(QByteArray, trafficReply);
        const auto panel = loadedState();
        int redraws = 0;
        connect(panel.get(), &_UserTimeState::stateChanged, this, [&redraws] { ++redraws; });
        m_replies["dueDateTime"] = dueReply;
        m_replies["getLl"] = trafficReply;
        m_bed.toast.calls.clear();

        QCoro::waitFor(panel->getTime());
        QCOMPARE(texts(*panel), (QStringList{"2025-06-30 12:00:00", "12", "200", "12.5"}));
        // A failed load must not announce a change at all; emitting stateChanged with the same
        // values would also fail here.
        QCOMPARE(redraws, 0);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "dismiss"}));
        QVERIFY(m_bed.dialogs.asked.isEmpty());
        QVERIFY(m_bed.navigator.calls.isEmpty());
    }

    void panelDrawsFromItsStateAndRecoloursWithoutReload()
    {
        std::unique_ptr<QMainWindow> window;
        auto *panel = new UserTime(m_bed.services());
        QVERIFY(showInWindow(window, panel, {400, 300}));
        auto *due = child<QLabel>(panel, "userTimeDue");
        auto *traffic = child<QLabel>(panel, "userTimeTraffic");
        // Before the first load both sentences are built from empty values.
        QCOMPARE(due->text(), QStringLiteral("后到期，天后重置流量"));
        QCOMPARE(traffic->text(), QStringLiteral("已用 GB / 总计 GB"));
        // Waiting for the due label is enough: the traffic label is compared right after without a
        // wait, so both have to change in the same redraw.
        QTRY_COMPARE(due->text(), QStringLiteral("2025-06-30 12:00:00后到期，12天后重置流量"));
        QCOMPARE(traffic->text(), QStringLiteral("已用12.5 GB / 总计200 GB"));
        QCOMPARE(child<QLabel>(panel, "userTimeTitle")->text(), QStringLiteral("国际加速器"));

        auto *card = child<QFrame>(panel, "userTimeCard");
        auto *title = child<QLabel>(panel, "userTimeTitle");
        // Checks the whole look for one connection state. The due label differs from the other two
        // while disconnected, yellow instead of white, and all three turn black on the white card.
        const auto drawnAs = [&](bool connected) {
            QCOMPARE(card->palette().color(QPalette::Window), connected ? QColor(Qt::white) : Colors::darkSurface());
            QCOMPARE(card->graphicsEffect() != nullptr, connected); // raised only while connected
            QCOMPARE(title->palette().color(QPalette::WindowText), connected ? QColor(Qt::black) : QColor(Qt::white));
            QCOMPARE(traffic->palette().color(QPalette::WindowText), connected ? QColor(Qt::black) : QColor(Qt::white));
            QCOMPARE(due->palette().color(QPalette::WindowText), connected ? QColor(Qt::black) : Colors::yellow());
        };
        drawnAs(false);
        // Taken after the first load has ended, so that a request caused by switching the colours
        // would show as a higher count after the short wait below.
        const qsizetype requests = m_server.requests().size();
        panel->setConnected(true);
        drawnAs(true);
        panel->setConnected(false);
        drawnAs(false);
        QTest::qWait(50);
        QCOMPARE(m_server.requests().size(), requests);
        QCOMPARE(due->text(), QStringLiteral("2025-06-30 12:00:00后到期，12天后重置流量"));
    }

    // A second press on the pay button while its order is on its way, by
    // mouse or keyboard, sends no second order.
    void payPressedTwiceOrdersOnce_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("double click") << false;
        QTest::newRow("Space twice") << true;
    }

    void payPressedTwiceOrdersOnce()
    {
        QFETCH(bool, keyboard);
        m_replies["goodList"] = kPackages;
        m_replies["1"] = envelope(200, "\"https://pay.example.com/order/1\"");
        // Holding the reply keeps the first order under way for as long as the test needs, so the
        // second press falls into that time whatever the machine's speed.
        m_held = {"1"};
        std::unique_ptr<QMainWindow> window;
        auto *page = new VPNPackagePage(m_bed.services());
        QVERIFY(showInWindow(window, page, {400, 520}));
        // The button needs a package to order, so the presses have to wait until the list has
        // arrived.
        QTRY_COMPARE(page->state().packages().size(), 3);
        auto *pay = child<QPushButton>(page, "payButton");

        if (keyboard) {
            window->activateWindow();
            pay->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(pay->hasFocus());
            QTest::keyClick(pay, Qt::Key_Space);
            QTest::keyClick(pay, Qt::Key_Space);
        } else {
            doubleClick(pay);
        }
        QTRY_COMPARE(m_server.heldTargets().size(), 1);
        // One held request shows that the first order arrived; the extra wait gives a second one
        // the time to follow before the orders are counted.
        QTest::qWait(100);
        QCOMPARE(targets().count("1"), 1);

        m_server.releaseAllHeld();
        QTRY_COMPARE(m_bed.opener.requested.size(), 1);
        QCOMPARE(m_bed.opener.requested.first(), QUrl(QStringLiteral("https://pay.example.com/order/1")));
        // Once the order has come back, the next press orders again.
        m_held.clear();
        QTest::mouseClick(pay, Qt::LeftButton);
        QTRY_COMPARE(m_bed.opener.requested.size(), 2);
    }

    // The order's answer is opened only when it is a web address; anything
    // else says so instead of doing nothing.
    void payOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QByteArray("\"https://pay.example.com/o?id=1\"") << true;
        QTest::newRow("http") << QByteArray("\"http://127.0.0.1:18199/ssr/pay/1\"") << true;
        // A scheme is compared without regard to case, which QUrl takes care of by lowering it
        // while parsing.
        QTest::newRow("HTTPS in capitals") << QByteArray("\"HTTPS://pay.example.com/o\"") << true;
        QTest::newRow("empty") << QByteArray(R"("")") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("no scheme") << QByteArray(R"("pay.example.com/o")") << false;
        QTest::newRow("javascript") << QByteArray("\"javascript:alert(1)\"") << false;
        QTest::newRow("file") << QByteArray("\"file:///etc/passwd\"") << false;
        // Three slashes leave the host empty and make /o the path, so the right scheme alone is
        // not enough.
        QTest::newRow("no host") << QByteArray("\"https:///o\"") << false;
        QTest::newRow("a record") << QByteArray("{\"url\":\"https://pay.example.com\"}") << false;
    }

    void payOpensOnlyWebAddresses()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, opened);
        m_replies["goodList"] = kPackages;
        m_replies["1"] = envelope(200, address);
        _VPNPackagePageState state(m_bed.toast, m_bed.opener);
        QCoro::waitFor(state.initGoods());
        // Drops what loading the goods has shown, so that the list below starts with the order's
        // own loading message.
        m_bed.toast.calls.clear();

        QCoro::waitFor(state.pay());
        QCOMPARE(m_bed.opener.requested.size(), opened ? 1 : 0);
        const QStringList shown{"loading:正在创建订单...", "dismiss"};
        // The order of the entries counts: the loading message is dismissed first and the error
        // comes after it, so the dismissal does not take the error away.
        QCOMPARE(m_bed.toast.calls, opened ? shown : shown + QStringList{"error:支付链接无效，请稍后重试"});
    }

    void refreshReloadsAndRechargeOpensThePackages()
    {
        m_replies["goodList"] = envelope(200, R"([{"name":"月度套餐","amount":30,"showAmount":0}])");
        std::unique_ptr<QMainWindow> window;
        auto *panel = new UserTime(m_bed.services());
        QVERIFY(showInWindow(window, panel, {400, 600}));
        QTRY_COMPARE(m_server.requests().size(), 2);

        auto *refresh = child<QPushButton>(panel, "userTimeRefresh");
        QCOMPARE(AccountTestBed::accessibleName(refresh), QStringLiteral("刷新"));
        // Only the due date changes, so the new sentence proves a reload while its 12 days still
        // come from the default traffic record.
        m_replies["dueDateTime"] = envelope(200, R"("2026-01-31 00:00:00")");
        QVERIFY(AccountTestBed::pressAccessibly(refresh));
        QTRY_COMPARE(child<QLabel>(panel, "userTimeDue")->text(),
                     QStringLiteral("2026-01-31 00:00:00后到期，12天后重置流量"));
        QCOMPARE(targets(), (QList<QByteArray>{"dueDateTime", "getLl", "dueDateTime", "getLl"}));

        auto *recharge = child<QPushButton>(panel, "userTimeRecharge");
        QCOMPARE(AccountTestBed::accessibleName(recharge), QStringLiteral("充值"));
        m_bed.toast.calls.clear();
        QVERIFY(AccountTestBed::pressAccessibly(recharge));
        QTRY_VERIFY(BottomSheet::openIn(panel)); // the accessible press clicks a moment later
        // A QPointer turns null when its object is deleted, which is how the end of the test tells
        // a destroyed sheet from one that is merely hidden.
        QPointer<BottomSheet> sheet = BottomSheet::openIn(panel);
        QVERIFY(sheet->isVisible());
        auto *page = qobject_cast<VPNPackagePage *>(sheet->content());
        QVERIFY(page);
        QTRY_COMPARE(child<QPushButton>(page, "payButton")->text(), QStringLiteral("立即以30元充值"));
        QCOMPARE(m_bed.toast.calls.first(), QStringLiteral("loading:正在获取商品信息"));

        // Closing the sheet returns to the panel and reloads nothing.
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(sheet, "bottomSheetClose")));
        QTRY_VERIFY(sheet.isNull());
        QTest::qWait(50);
        // The list covers the whole test: the first load, the refresh, and one goodList for the
        // opened sheet. A reload on closing would add another dueDateTime at the end.
        QCOMPARE(targets(), (QList<QByteArray>{"dueDateTime", "getLl", "dueDateTime", "getLl", "goodList"}));
    }
};

// The tests show real widgets and need the QApplication that this macro creates when Qt Widgets is
// in use.
QTEST_MAIN(TestUserTime)
#include "tst_user_time.moc"
