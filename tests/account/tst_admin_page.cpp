// The administrator console against the reference backend on loopback: an
// administrator looks up an account and extends it, a typed name does not
// redirect a top-up, and a customer's attempts are refused by the backend.
// Against a scripted backend that holds replies back: replies out of order
// and presses in quick succession.
#include "AccountFixtures.h"
#include "LoopbackHttpServer.h"
#include "ReferenceBackend.h"

#include "MyApp.h"
#include "widgets/ToastOverlay.h"

#include "admin/AdminPage.h"
#include "admin/AdminPageState.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Upper limit in milliseconds for one wait; the QTRY macros go on as soon as the condition holds.
constexpr int kBackendWait = 20000;

// The expected form of a backend time, worked out apart from the page's own timeText().
// "2024-03-01T08:15:30.000+08:00" becomes "2024-03-01 08:15:30": the T turns into a space and the
// cut after 19 characters drops fraction and zone.
QString shown(const QString &isoTime)
{
    return QString(isoTime).replace(QLatin1Char('T'), QLatin1Char(' ')).left(19);
}

} // namespace

// Each case gets a new page and new settings, but the backend and its accounts last for the whole
// run. Due dates changed by one case are therefore still there in the next, so a case either sets
// the date it starts from or reads it first.
class TestAdminPage : public QObject
{
    Q_OBJECT

private:
    AccountTestBed m_bed;
    ReferenceBackend m_backend;
    std::unique_ptr<QMainWindow> m_window;
    // Owned by the window it is shown in, so it is valid only while m_window lives.
    AdminPage *m_page = nullptr;

    // The order is account, creation, due date; cases rely on it when they take first() or last().
    QStringList lines() const
    {
        return {child<QLabel>(m_page, "adminAccountLine")->text(), child<QLabel>(m_page, "adminCreateLine")->text(),
                child<QLabel>(m_page, "adminDueLine")->text()};
    }
    // Asks the backend again at every call, so a comparison made after a top-up expects the new
    // due date, not the one read earlier.
    QStringList linesFor(const QString &email) const
    {
        const QJsonObject record = m_backend.account(email);
        return {QStringLiteral("用户账号：") + email,
                QStringLiteral("注册时间：") + shown(record.value(QStringLiteral("createTime")).toString()),
                QStringLiteral("到期时间：") + shown(record.value(QStringLiteral("dueDate")).toString())};
    }
    static QStringList emptyLines() { return {"用户账号：", "注册时间：", "到期时间："}; }

    // Replaces the text key by key and presses nothing, so a name can stand in the field without
    // having been looked up.
    void typeName(const QString &name)
    {
        auto *field = child<QLineEdit>(m_page, "adminAccountField");
        field->clear();
        QTest::keyClicks(field, name);
    }
    // Presses the control through the accessibility interface and waits until
    // the toast has received this many calls.
    void pressAndWait(const char *name, int toastCalls)
    {
        // A failing check leaves just this helper; the calling case runs on with the failure
        // recorded. The count must match exactly, so callers clear the recorded calls first and
        // name the full number they expect.
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, name)));
        QTRY_COMPARE_WITH_TIMEOUT(m_bed.toast.calls.size(), toastCalls, kBackendWait);
    }
    void lookUp(const QString &name)
    {
        typeName(name);
        m_bed.toast.calls.clear();
        // The spy is in place before the press so that the change cannot be missed. The look-up
        // counts as done once the page's state has changed, whether a record was found or not.
        QSignalSpy drawn(&m_page->state(), &_AdminPageState::stateChanged);
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, "adminLookUpButton")));
        QTRY_COMPARE_WITH_TIMEOUT(drawn.size(), 1, kBackendWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings and the call feedback come first because start() already sends its logins
        // through the client.
        m_bed.setUp();
        QVERIFY2(m_backend.start(), "the reference backend did not start");
    }

    void cleanupTestCase() { m_bed.tearDown(); }

    void init()
    {
        // The token is stored after the reset, which switches to a new settings file.
        m_bed.reset();
        AccountTestBed::signIn(m_backend.adminToken);
        m_page = new AdminPage(m_bed.services());
        QVERIFY(showInWindow(m_window, m_page, {400, 720}));
    }

    void cleanup()
    {
        // Destroying the window destroys the page, its central widget, so the pointer is cleared
        // with it.
        m_window.reset();
        m_page = nullptr;
    }

    void timesShowToTheSecond_data()
    {
        // The inputs are raw JSON, quotes included, so a string, a number and null reach
        // timeText() as different types. Values that are no strings are shown as their JSON text:
        // 1709251200 stays those digits and is not turned into a date.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date T time") << R"("2024-12-31T23:59:59")" << "2024-12-31 23:59:59";
        QTest::newRow("fractions and zone") << R"("2024-03-01T08:15:30.000+08:00")" << "2024-03-01 08:15:30";
        QTest::newRow("without seconds") << R"("2024-03-01T08:15")" << "2024-03-01 08:15";
        QTest::newRow("date only") << R"("2024-03-01")" << "2024-03-01";
        QTest::newRow("number") << "1709251200" << "1709251200";
        QTest::newRow("null") << "null" << "null";
    }

    void timesShowToTheSecond()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(_AdminPageState::timeText(Json::parse(json.toStdString())), expected);
    }

    void consoleShowsItsControlsByName()
    {
        // Before a look-up the card shows its three labels with nothing after them.
        QCOMPARE(lines(), emptyLines());
        QCOMPARE(child<QLineEdit>(m_page, "adminAccountField")->placeholderText(), QStringLiteral("请输入用户登录账号"));
        const QList<QPair<const char *, QString>> buttons{{"adminBackButton", "返回"},
                                                          {"adminLookUpButton", "查询用户信息"},
                                                          {"adminTopUpMonth", "月份充值"},
                                                          {"adminTopUpQuarter", "季度充值"},
                                                          {"adminTopUpYear", "年度充值"}};
        for (const auto &[name, text] : buttons)
            QCOMPARE(AccountTestBed::accessibleName(child<QPushButton>(m_page, name)), text);
        QVERIFY(m_page->findChild<QLabel *>(QStringLiteral("adminTitle"))->text() == QStringLiteral("系统管理员"));

        // Back leaves the console.
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, "adminBackButton")));
        QCOMPARE(m_bed.navigator.calls.size(), 1);
        QCOMPARE(m_bed.navigator.calls.first().first, RecordingNavigator::Kind::Back);
    }

    void topUpsRefuseBeforeALookUp()
    {
        // The error is the single call: a "dismiss" beside it would mean that a backend call had
        // ended, so the refusal happens without asking the backend.
        pressAndWait("adminTopUpMonth", 1);
        QCOMPARE(m_bed.toast.calls, QStringList{"error:请先查询用户信息！"});
    }

    // Each button extends by its own period, from a due date in the future:
    // the end of January shows how the backend counts months.
    void administratorExtendsByTheButtonsPeriod_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("due");
        // From 31 January 2031, one month on would be 31 February, so the day is cut to the 28th;
        // three months on gives 30 April for the same reason. Twelve months keep the 31st.
        QTest::newRow("month") << "adminTopUpMonth" << "2031-02-28 10:00:00";
        QTest::newRow("quarter") << "adminTopUpQuarter" << "2031-04-30 10:00:00";
        QTest::newRow("year") << "adminTopUpYear" << "2032-01-31 10:00:00";
    }

    void administratorExtendsByTheButtonsPeriod()
    {
        QFETCH(QString, button);
        QFETCH(QString, due);
        // Set anew for every row, so that the top-up of the row before does not add to this one.
        // The QDateTime is in local time, and the rows expect the same 10:00 back.
        const qint64 dueAt = QDateTime(QDate(2031, 1, 31), QTime(10, 0)).toSecsSinceEpoch();
        QVERIFY(m_backend.server->sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email = ?"),
                                      {dueAt, ReferenceBackend::kUser}));

        lookUp(ReferenceBackend::kUser);
        // The single "dismiss" marks the end of the look-up's request; a look-up that finds its
        // account shows no message.
        QCOMPARE(m_bed.toast.calls, QStringList{"dismiss"});
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        QCOMPARE(lines().last(), QStringLiteral("到期时间：2031-01-31 10:00:00"));

        m_bed.toast.calls.clear();
        pressAndWait(qPrintable(button), 3); // dismiss, success, dismiss of the reload
        // The backend's own record is checked before the page's text, so a card that merely
        // displays the right date is not enough.
        QCOMPARE(shown(m_backend.dueDate(ReferenceBackend::kUser)), due);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "success:充值成功，到期时间：" + due, "dismiss"}));
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        QCOMPARE(lines().last(), QStringLiteral("到期时间：") + due);
    }

    void typedNameWithoutLookUpDoesNotRedirectATopUp()
    {
        lookUp(ReferenceBackend::kUser);
        // Both dates are read before the top-up, as earlier cases may have moved them.
        const QString userBefore = m_backend.dueDate(ReferenceBackend::kUser);
        const QString otherBefore = m_backend.dueDate(ReferenceBackend::kOther);

        // Typed but not looked up: the card still belongs to the first customer, and that is the
        // account the top-up has to extend.
        typeName(ReferenceBackend::kOther);
        m_bed.toast.calls.clear();
        pressAndWait("adminTopUpYear", 3);
        QVERIFY(m_bed.toast.calls.at(1).startsWith(QStringLiteral("success:")));
        // Comparing text is enough here, since times written year first in one fixed format sort
        // in order of time.
        QVERIFY(m_backend.dueDate(ReferenceBackend::kUser) > userBefore);
        QCOMPARE(m_backend.dueDate(ReferenceBackend::kOther), otherBefore);
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        QCOMPARE(child<QLineEdit>(m_page, "adminAccountField")->text(), ReferenceBackend::kOther);
    }

    void lookUpWithoutARecordClearsTheCard()
    {
        lookUp(ReferenceBackend::kUser);
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        lookUp(QStringLiteral("nobody@example.org"));
        // lookUp() clears the recorded calls before it presses, so these belong to the second
        // look-up alone.
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "error:未查询到用户信息！"}));
        QCOMPARE(lines(), emptyLines());
        // And so the top-ups refuse again.
        m_bed.toast.calls.clear();
        pressAndWait("adminTopUpQuarter", 1);
        QCOMPARE(m_bed.toast.calls, QStringList{"error:请先查询用户信息！"});
    }

    void customerIsRefusedByTheBackend()
    {
        // A customer's look-up finds nothing: the backend refuses it.
        AccountTestBed::signIn(m_backend.userToken);
        // The page was built under the administrator's login and is not rebuilt; the token stored
        // now decides who the request is sent as.
        lookUp(ReferenceBackend::kOther);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "error:未查询到用户信息！"}));
        QCOMPARE(lines(), emptyLines());

        // A top-up sent with a customer's login is refused, and the card stays.
        AccountTestBed::signIn(m_backend.adminToken);
        lookUp(ReferenceBackend::kOther);
        const QStringList card = lines();
        QCOMPARE(card, linesFor(ReferenceBackend::kOther));
        const QString due = m_backend.dueDate(ReferenceBackend::kOther);
        AccountTestBed::signIn(m_backend.userToken);
        m_bed.toast.calls.clear();
        // Two calls, not the three of a successful top-up: after a refusal there is no reload to
        // end with another "dismiss".
        pressAndWait("adminTopUpQuarter", 2);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "error:无权限执行此操作"}));
        QCOMPARE(lines(), card);
        // Read with the administrator's token, so the check works although the client is signed in
        // as a customer.
        QCOMPARE(m_backend.dueDate(ReferenceBackend::kOther), due);
        QVERIFY(m_bed.navigator.calls.isEmpty());
    }

    // Replies that arrive in another order than their requests, and presses
    // in quick succession, against a scripted backend whose replies can be
    // held back. Steps: "look NAME" looks NAME up; "hold PATH" holds the
    // reply of the next request ending in PATH; "release" lets the oldest
    // held reply go; "topup" presses "月份充值" through the accessibility
    // interface, "topup twice" presses it twice and "topup dclick"
    // double-clicks it. Afterwards: the account on the card, the accounts
    // extended, in order, and the toast on the real overlay.
    void repliesOutOfOrderAndQuickPresses_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("extended");
        QTest::addColumn<QString>("toast");
        // The reply for a is held, b is looked up and drawn, then a's reply arrives. It is out of
        // date by then and must not replace b on the card.
        QTest::newRow("older look-up answers last")
            << QStringList{"hold findByEmail/a@x.cn", "look a@x.cn", "look b@x.cn", "release"} << "b@x.cn"
            << QStringList{} << "";
        // The hold catches the reload that follows a's top-up. When it is let go, b has been
        // looked up, so the card stays on b and the second top-up extends b, not a.
        QTest::newRow("reload after a top-up answers after a newer look-up")
            << QStringList{"look a@x.cn", "hold findByEmail/a@x.cn", "topup", "look b@x.cn", "release", "topup"}
            << "b@x.cn" << QStringList{"a@x.cn", "b@x.cn"} << "success:充值成功";
        // With b's reply outstanding, the card's account is no longer the one asked for, so the
        // top-up extends neither a nor b. The refusal is still on the overlay after b's reply has
        // come in.
        QTest::newRow("top-up while a newer look-up waits")
            << QStringList{"look a@x.cn", "hold findByEmail/b@x.cn", "look b@x.cn", "topup", "release"} << "b@x.cn"
            << QStringList{} << "error:请先查询用户信息！";
        // Holding the top-up's reply keeps the first press unfinished while the second arrives;
        // one entry in the extended list shows that the second sent nothing.
        QTest::newRow("top-up pressed twice")
            << QStringList{"look a@x.cn", "hold topUp/a@x.cn/1", "topup twice", "release"} << "a@x.cn"
            << QStringList{"a@x.cn"} << "success:充值成功";
        QTest::newRow("top-up double-clicked")
            << QStringList{"look a@x.cn", "hold topUp/a@x.cn/1", "topup dclick", "release"} << "a@x.cn"
            << QStringList{"a@x.cn"} << "success:充值成功";
        // The success toast outlives the reload that follows it.
        QTest::newRow("top-up toast outlives the reload")
            << QStringList{"look a@x.cn", "topup"} << "a@x.cn" << QStringList{"a@x.cn"} << "success:充值成功";
    }

    void repliesOutOfOrderAndQuickPresses()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, card);
        QFETCH(QStringList, extended);
        QFETCH(QString, toast);

        LoopbackHttpServer server;
        QVERIFY(server.listen());
        QStringList extendedNow;
        QStringList holds;
        server.setHandler([&](const LoopbackHttpServer::Request &request) {
            // Decoded so that an address compares with its plain @ in the steps.
            const QString target = QUrl::fromPercentEncoding(request.target);
            LoopbackHttpServer::Reply reply;
            if (target.contains(QStringLiteral("/topUp/"))) {
                extendedNow << target.section(QLatin1Char('/'), -2, -2);
                reply.body = R"({"statusCode":200,"statusText":"充值成功","data":null})";
            } else {
                const QString email = target.section(QLatin1Char('/'), -1);
                // The reply echoes the requested address, which is how the card tells whose reply
                // was drawn; the times are the same for all accounts.
                reply.body = R"({"statusCode":200,"data":{"email":")" + email.toUtf8()
                    + R"(","createTime":"2024-01-01T08:00:00","dueDate":"2025-01-01T08:00:00"}})";
            }
            for (qsizetype i = 0; i < holds.size(); ++i) {
                if (target.endsWith(holds[i])) {
                    // A hold is used up by the first request that matches it; later requests for
                    // the same path are answered at once.
                    holds.removeAt(i);
                    reply.held = true;
                    break;
                }
            }
            return reply;
        });
        Api::setBaseUrl(server.baseUrl());
        // The base address is shared by the whole program. The guard puts it back on every way
        // out, including a failed check that returns early, so later cases reach the reference
        // backend again.
        const auto restore = qScopeGuard(
            [this] { Api::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(m_backend.server->port())); });

        // The page on the application's own overlay, fed by the application's route.
        m_window.reset();
        // The window takes over the host when it is shown, and the overlay and the page are
        // destroyed along with the host.
        auto *host = new QWidget;
        auto *overlay = new ToastOverlay(host);
        MyApp::layFeedbackRoute(overlay);
        AppServices services = m_bed.services();
        // The recording services stay in use except for the toast, which is the real overlay here.
        AppServices withOverlay{*overlay, services.navigator, services.windowManager, services.tray,
                                services.dialogs, services.urlOpener, services.loginItem};
        m_page = new AdminPage(withOverlay, host);
        auto *column = new QVBoxLayout(host);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_page);
        QVERIFY(showInWindow(m_window, host, {400, 720}));

        int finished = 0;
        QObject context;
        // The lambda writes to a local variable, while the HttpUtils instance outlives this case.
        // The context object ends the connection when the case is left.
        connect(&HttpUtils::instance(), &HttpUtils::callFinished, &context, [&finished] { ++finished; });
        // Every request sent so far has been answered, except the held ones.
        const auto settle = [&] {
            // An answer can set off another request, as a top-up does with its reload, so the
            // count is checked again after a short pause. In the row pressed twice, the look-up
            // and the held top-up make 2 requests, 1 held and 1 finished; after the release and
            // the reload, 3 requests are finished and none held.
            for (int round = 0; round < 2; ++round) {
                QTRY_COMPARE_WITH_TIMEOUT(finished, server.requests().size() - server.heldTargets().size(), 5000);
                QTest::qWait(50);
            }
        };
        auto *topUp = child<QPushButton>(m_page, "adminTopUpMonth");
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(QLatin1String("look "))) {
                typeName(step.mid(5));
                QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, "adminLookUpButton")));
            } else if (step.startsWith(QLatin1String("hold "))) {
                // Takes effect on the next matching request, so it has to come before the step
                // that sends it.
                holds << step.mid(5);
            } else if (step == QLatin1String("release")) {
                QVERIFY(server.releaseHeld());
            } else if (step == QLatin1String("topup")) {
                QVERIFY(AccountTestBed::pressAccessibly(topUp));
            } else if (step == QLatin1String("topup twice")) {
                // Both presses come without settle() in between, so the second meets the page as
                // the first left it.
                QVERIFY(AccountTestBed::pressAccessibly(topUp));
                QVERIFY(AccountTestBed::pressAccessibly(topUp));
            } else if (step == QLatin1String("topup dclick")) {
                doubleClick(topUp);
            }
            settle();
        }
        // A row must let go of each reply it held; otherwise the checks below would look at a page
        // still waiting.
        QVERIFY(server.heldTargets().isEmpty());
        // The state and the drawn label are checked separately, so a card that was not redrawn is
        // noticed too.
        QCOMPARE(m_page->state().shownAccount(), card);
        QCOMPARE(lines().first(), QStringLiteral("用户账号：") + card);
        QCOMPARE(extendedNow, extended);
        // Any other kind counts as no message and its text is ignored, which is what an empty
        // toast column stands for.
        const QString shownToast = overlay->kind() == ToastOverlay::Kind::Success ? QStringLiteral("success:")
            : overlay->kind() == ToastOverlay::Kind::Error                         ? QStringLiteral("error:")
                                                                                   : QString();
        QCOMPARE(shownToast.isEmpty() ? QString() : shownToast + overlay->text(), toast);
    }
};

// Creates the application object the widgets need, then runs the private slots, with init() and
// cleanup() around every data row.
QTEST_MAIN(TestAdminPage)
#include "tst_admin_page.moc"
