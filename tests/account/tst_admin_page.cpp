// The administrator console against the reference backend on loopback: an
// administrator looks up an account and extends it, a typed name does not
// redirect a top-up, and a customer's attempts are refused by the backend.
#include "AccountFixtures.h"
#include "ReferenceBackend.h"

#include "admin/AdminPage.h"
#include "admin/AdminPageState.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kBackendWait = 20000;

QString shown(const QString &isoTime)
{
    return QString(isoTime).replace(QLatin1Char('T'), QLatin1Char(' ')).left(19);
}

} // namespace

class TestAdminPage : public QObject
{
    Q_OBJECT

private:
    AccountTestBed m_bed;
    ReferenceBackend m_backend;
    std::unique_ptr<QMainWindow> m_window;
    AdminPage *m_page = nullptr;

    QStringList lines() const
    {
        return {child<QLabel>(m_page, "adminAccountLine")->text(), child<QLabel>(m_page, "adminCreateLine")->text(),
                child<QLabel>(m_page, "adminDueLine")->text()};
    }
    QStringList linesFor(const QString &email) const
    {
        const QJsonObject record = m_backend.account(email);
        return {QStringLiteral("用户账号：") + email,
                QStringLiteral("注册时间：") + shown(record.value(QStringLiteral("createTime")).toString()),
                QStringLiteral("到期时间：") + shown(record.value(QStringLiteral("dueDate")).toString())};
    }
    static QStringList emptyLines() { return {"用户账号：", "注册时间：", "到期时间："}; }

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
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, name)));
        QTRY_COMPARE_WITH_TIMEOUT(m_bed.toast.calls.size(), toastCalls, kBackendWait);
    }
    void lookUp(const QString &name)
    {
        typeName(name);
        m_bed.toast.calls.clear();
        QSignalSpy drawn(&m_page->state(), &_AdminPageState::stateChanged);
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(m_page, "adminLookUpButton")));
        QTRY_COMPARE_WITH_TIMEOUT(drawn.size(), 1, kBackendWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bed.setUp();
        QVERIFY2(m_backend.start(), "the reference backend did not start");
    }

    void cleanupTestCase() { m_bed.tearDown(); }

    void init()
    {
        m_bed.reset();
        AccountTestBed::signIn(m_backend.adminToken);
        m_page = new AdminPage(m_bed.services());
        QVERIFY(showInWindow(m_window, m_page, {400, 720}));
    }

    void cleanup()
    {
        m_window.reset();
        m_page = nullptr;
    }

    void timesShowToTheSecond_data()
    {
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

    void administratorLooksUpAndExtendsByAMonth()
    {
        // Nothing looked up yet: the top-ups refuse without asking the backend.
        pressAndWait("adminTopUpMonth", 1);
        QCOMPARE(m_bed.toast.calls, QStringList{"error:请先查询用户信息！"});

        lookUp(ReferenceBackend::kUser);
        QCOMPARE(m_bed.toast.calls, QStringList{"dismiss"});
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        const QString before = m_backend.dueDate(ReferenceBackend::kUser);

        m_bed.toast.calls.clear();
        pressAndWait("adminTopUpMonth", 3); // dismiss, success, dismiss of the reload
        const QString after = m_backend.dueDate(ReferenceBackend::kUser);
        QVERIFY2(after > before, qPrintable(before + " -> " + after));
        QCOMPARE(m_bed.toast.calls,
                 (QStringList{"dismiss", "success:充值成功，到期时间：" + shown(after), "dismiss"}));
        QCOMPARE(lines(), linesFor(ReferenceBackend::kUser));
        QCOMPARE(lines().last(), QStringLiteral("到期时间：") + shown(after));
    }

    void typedNameWithoutLookUpDoesNotRedirectATopUp()
    {
        lookUp(ReferenceBackend::kUser);
        const QString userBefore = m_backend.dueDate(ReferenceBackend::kUser);
        const QString otherBefore = m_backend.dueDate(ReferenceBackend::kOther);

        typeName(ReferenceBackend::kOther);
        m_bed.toast.calls.clear();
        pressAndWait("adminTopUpYear", 3);
        QVERIFY(m_bed.toast.calls.at(1).startsWith(QStringLiteral("success:")));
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
        pressAndWait("adminTopUpQuarter", 2);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "error:无权限执行此操作"}));
        QCOMPARE(lines(), card);
        QCOMPARE(m_backend.dueDate(ReferenceBackend::kOther), due);
        QVERIFY(m_bed.navigator.calls.isEmpty());
    }
};

QTEST_MAIN(TestAdminPage)
#include "tst_admin_page.moc"
