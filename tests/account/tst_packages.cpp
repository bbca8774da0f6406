// The packages page against the reference backend on loopback: the three
// cards, the price that follows the chosen card, the order of the chosen
// package and its payment page, a refused order, and shorter lists.
#include "AccountFixtures.h"
#include "ReferenceBackend.h"

#include "account/UserTimeState.h"
#include "account/VPNPackagePage.h"
#include "account/VPNPackagePageState.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kBackendWait = 20000;

} // namespace

class TestPackages : public QObject
{
    Q_OBJECT

private:
    AccountTestBed m_bed;
    ReferenceBackend m_backend;
    std::unique_ptr<QMainWindow> m_window;
    VPNPackagePage *m_page = nullptr;

    QPushButton *card(int position) const
    {
        return m_page->findChild<QPushButton *>(QStringLiteral("packageCard%1").arg(position));
    }
    bool chosen(int position) const { return card(position)->property(VPNPackagePage::kChosen).toBool(); }
    QPushButton *pay() const { return child<QPushButton>(m_page, "payButton"); }
    QStringList cardTexts(int position) const
    {
        return {child<QLabel>(card(position), "packageName")->text(), child<QLabel>(card(position), "packagePrice")->text(),
                child<QPushButton>(card(position), "packageSaving")->text()};
    }

    void openPage()
    {
        m_page = new VPNPackagePage(m_bed.services());
        QVERIFY(showInWindow(m_window, m_page, {400, 520}));
    }
    void waitForList(int expected)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_page->state().packages().size(), expected, kBackendWait);
    }

    // Pays and returns the address handed to the browser.
    QUrl payAndWaitForTheAddress()
    {
        QTest::mouseClick(pay(), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return !m_bed.opener.requested.isEmpty(); }, kBackendWait))
            return {};
        return m_bed.opener.requested.constFirst();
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
        AccountTestBed::signIn(m_backend.userToken);
    }

    void cleanup()
    {
        m_window.reset();
        m_page = nullptr;
    }

    void cardsShowThePackagesAndThePriceFollowsTheChoice()
    {
        openPage();
        // Before the list arrives nothing backs a price, and no card can be chosen.
        QCOMPARE(pay()->text(), QStringLiteral("立即充值"));
        QVERIFY(!card(0)->isEnabled());
        QCOMPARE(m_bed.toast.calls.value(0), QStringLiteral("loading:正在获取商品信息"));
        waitForList(3);
        QCOMPARE(m_bed.toast.calls, (QStringList{"loading:正在获取商品信息", "dismiss"}));

        QCOMPARE(cardTexts(0), (QStringList{"月度套餐", "¥30", "已减0元"}));
        QCOMPARE(cardTexts(1), (QStringList{"季度套餐", "¥80", "已减10元"}));
        QCOMPARE(cardTexts(2), (QStringList{"年度套餐", "¥288", "已减72元"}));
        QCOMPARE(AccountTestBed::accessibleName(card(2)), QStringLiteral("年度套餐 ¥288"));
        QCOMPARE(AccountTestBed::accessibleName(pay()), QStringLiteral("立即以30元充值"));
        QVERIFY(chosen(0) && !chosen(1) && !chosen(2));
        // The first package is chosen, so the button names its price, not a made-up one.
        QCOMPARE(pay()->text(), QStringLiteral("立即以30元充值"));

        QTest::mouseClick(card(2), Qt::LeftButton);
        QCOMPARE(pay()->text(), QStringLiteral("立即以288元充值"));
        QVERIFY(chosen(2) && !chosen(0));
        QVERIFY(AccountTestBed::pressAccessibly(card(1)));
        QCOMPARE(pay()->text(), QStringLiteral("立即以80元充值"));
        QCOMPARE(m_page->state().selected(), 1);
        QTest::mouseClick(card(1), Qt::LeftButton); // the chosen card stays chosen
        QVERIFY(chosen(1));

        // The saving pill neither chooses its card nor pays.
        QTest::mouseClick(child<QPushButton>(card(0), "packageSaving"), Qt::LeftButton);
        QVERIFY(AccountTestBed::pressAccessibly(child<QPushButton>(card(2), "packageSaving")));
        QTest::qWait(100);
        QCOMPARE(m_page->state().selected(), 1);
        QCOMPARE(pay()->text(), QStringLiteral("立即以80元充值"));
        QVERIFY(m_bed.opener.requested.isEmpty());
        QCOMPARE(m_bed.toast.calls.size(), 2);
    }

    void payingOpensThePaymentPageOfTheChosenPackage_data()
    {
        QTest::addColumn<int>("clicked"); // -1: no click
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("price");
        QTest::newRow("no click pays package 1") << -1 << "月度套餐" << "¥30";
        QTest::newRow("third card pays package 3") << 2 << "年度套餐" << "¥288";
    }

    void payingOpensThePaymentPageOfTheChosenPackage()
    {
        QFETCH(int, clicked);
        QFETCH(QString, package);
        QFETCH(QString, price);
        openPage();
        waitForList(3);
        if (clicked >= 0)
            QTest::mouseClick(card(clicked), Qt::LeftButton);
        m_bed.toast.calls.clear();

        const QUrl address = payAndWaitForTheAddress();
        QCOMPARE(m_bed.toast.calls, (QStringList{"loading:正在创建订单...", "dismiss"}));
        QCOMPARE(m_bed.opener.requested.size(), 1);
        // The backend's own payment page, and it answers for this package.
        QCOMPARE(address.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(address.port(), int(m_backend.server->port()));
        QVERIFY2(address.path().startsWith(QStringLiteral("/ssr/pay/")), qPrintable(address.toString()));
        const HttpResult page = httpRequest(m_backend.server->port(), "GET", address.path().toUtf8());
        QCOMPARE(page.httpStatus, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY2(html.contains(package) && html.contains(price), qPrintable(html));
        QCOMPARE(m_page->state().selected(), qMax(clicked, 0));
    }

    // Each card's payment extends by its own package's months, from a due
    // date in the future: the end of January shows how months are counted.
    void paymentExtendsTheSubscriptionSeenOnRefresh_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("due");
        QTest::newRow("monthly") << 0 << "2031-02-28 10:00:00";
        QTest::newRow("quarterly") << 1 << "2031-04-30 10:00:00";
        QTest::newRow("yearly") << 2 << "2032-01-31 10:00:00";
    }

    void paymentExtendsTheSubscriptionSeenOnRefresh()
    {
        QFETCH(int, position);
        QFETCH(QString, due);
        const qint64 dueAt = QDateTime(QDate(2031, 1, 31), QTime(10, 0)).toSecsSinceEpoch();
        QVERIFY(m_backend.server->sql(QStringLiteral("UPDATE users SET due_at = ? WHERE email = ?"),
                                      {dueAt, ReferenceBackend::kUser}));
        _UserTimeState panel(m_bed.dialogs, m_bed.navigator);
        QCoro::waitFor(panel.getTime());
        QCOMPARE(panel.dueText(), QStringLiteral("2031-01-31 10:00:00"));

        openPage();
        waitForList(3);
        QTest::mouseClick(card(position), Qt::LeftButton);
        const QUrl address = payAndWaitForTheAddress();
        const HttpResult paid = httpRequest(m_backend.server->port(), "POST", address.path().toUtf8(), {},
                                            {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(paid.httpStatus, 200);
        QVERIFY(QString::fromUtf8(paid.body).contains(QStringLiteral("支付成功")));

        // Nothing reloads the panel by itself; a refresh shows the new date.
        QCOMPARE(panel.dueText(), QStringLiteral("2031-01-31 10:00:00"));
        QCoro::waitFor(panel.getTime());
        QCOMPARE(panel.dueText(), due);
    }

    void refusedOrderShowsTheBackendsMessage()
    {
        openPage();
        waitForList(3);
        QTest::mouseClick(card(2), Qt::LeftButton);
        // The third package is withdrawn after the list was shown.
        QVERIFY(m_backend.server->sql(QStringLiteral("DELETE FROM orders")));
        QVERIFY(m_backend.server->sql(QStringLiteral("DELETE FROM packages WHERE position = 3")));
        m_bed.toast.calls.clear();
        QTest::mouseClick(pay(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed.toast.calls.size(), 3, kBackendWait);
        QCOMPARE(m_bed.toast.calls, (QStringList{"loading:正在创建订单...", "dismiss", "error:套餐不存在"}));
        QVERIFY(m_bed.opener.requested.isEmpty());
        QCOMPARE(m_page->state().selected(), 2);
        QCOMPARE(pay()->text(), QStringLiteral("立即以288元充值"));
    }

    void fewerThanThreePackages()
    {
        // (The previous case withdrew the third package.) The server keeps its
        // catalog replies until it sees the catalog change, within a second.
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.server->get("/ssr-pay-order/goodList").data().toArray().size(), 2, 2000);
        openPage();
        waitForList(2);
        QVERIFY(card(0)->isEnabled() && card(1)->isEnabled());
        QVERIFY(!card(2)->isEnabled());
        QCOMPARE(AccountTestBed::accessibleName(card(2)), QStringLiteral("暂无套餐"));
        QTest::mouseClick(card(2), Qt::LeftButton);
        m_page->state().selectCard(2);
        QCOMPARE(m_page->state().selected(), 0);
        QCOMPARE(pay()->text(), QStringLiteral("立即以30元充值"));
        cleanup();

        // With no package at all, paying is refused before anything is ordered.
        QVERIFY(m_backend.server->sql(QStringLiteral("DELETE FROM orders")));
        QVERIFY(m_backend.server->sql(QStringLiteral("DELETE FROM packages")));
        // The server keeps its catalog replies until it sees the catalog change, within a second.
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.server->get("/ssr-pay-order/goodList").data().toArray().isEmpty(), 2000);
        m_bed.toast.calls.clear();
        openPage();
        waitForList(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed.toast.calls.size(), 2, kBackendWait);
        QCOMPARE(pay()->text(), QStringLiteral("立即充值"));
        for (int position = 0; position < 3; ++position)
            QVERIFY(!card(position)->isEnabled());
        QTest::mouseClick(pay(), Qt::LeftButton);
        QCOMPARE(m_bed.toast.calls, (QStringList{"loading:正在获取商品信息", "dismiss", "error:该套餐暂不可用"}));
        QVERIFY(m_bed.opener.requested.isEmpty());
    }
};

QTEST_MAIN(TestPackages)
#include "tst_packages.moc"
