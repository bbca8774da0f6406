// The home screen drawn from the controller's state, driven by its own
// controls, against a loopback backend, the real core and the stand-in.
#include "Accessibility.h"
#include "ConsoleCapture.h"
#include "HomeTestBed.h"
#include "Pixels.h"
#include "StandInProbe.h"

#include "account/UserTime.h"
#include "home/MapBlock.h"
#include "home/MyHomePage.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "widgets/Colors.h"
#include "widgets/LogoBar.h"
#include "widgets/PowerBtn.h"
#include "widgets/v2rayTypeSelect.h"

#include <QTest>

class TestHomePage : public QObject
{
    Q_OBJECT

private:
    HomeTestBed m_bed;
    // Replaced for each test. The finders below search by object name on every call, so they keep
    // no pointer into an earlier page.
    std::unique_ptr<MyHomePage> m_page;

    V2rayTypeSelectPage *selector() const { return m_page->findChild<V2rayTypeSelectPage *>("v2rayTypeSelect"); }
    PowerButton *power() const { return m_page->findChild<PowerButton *>("powerButton"); }
    LogoBar *logoBar() const { return m_page->findChild<LogoBar *>("logoBar"); }
    MapBlock *mapBlock() const { return m_page->findChild<MapBlock *>("mapBlock"); }

    // A failed check returns from this helper alone: the test is marked failed, but its caller
    // goes on to the next step.
    void checkDrawnFor(bool connected)
    {
        // The screen draws a new state in the event after the change.
        QTRY_COMPARE(logoBar()->isConnected(), connected);
        QCOMPARE(m_page->palette().color(QPalette::Window), connected ? Colors::yellow() : Colors::gray());
        QCOMPARE(selector()->foreground(), connected ? Colors::gray() : Colors::yellow());
        QCOMPARE(mapBlock()->mapTint(), connected ? Colors::fromArgb(0x15000000) : Colors::darkSurface());
        // The map is painted in that tint: a good part of the block in the
        // dark surface colour while disconnected, none of it once connected.
        const QImage map = mapBlock()->grab().toImage();
        const QRgb surface = Colors::darkSurface().rgb();
        const int dark = Pixels::count(map, [surface](const QColor &pixel) { return pixel.rgb() == surface; });
        // The threshold follows the size of the grabbed image: a grab of 100 by 100 pixels needs
        // more than 1000 dark ones while disconnected.
        QVERIFY2(connected ? dark == 0 : dark > map.width() * map.height() / 10, qPrintable(QString::number(dark)));
        QCOMPARE(power()->ringColor(), connected ? Colors::fromArgb(0x20000000) : Colors::fromArgb(0xff606060));
        QCOMPARE(power()->discColor(), connected ? Colors::gray() : Colors::fromArgb(0xFF9E9E9E));
        QCOMPARE(logoBar()->isConnected(), connected);
        QCOMPARE(m_page->findChild<UserTime *>("userTime")->isConnected(), connected);
        // A state change must recolour the existing widgets. If it added new ones beside them, the
        // finders would still return just one and the checks above could miss it.
        QCOMPARE(m_page->findChildren<LogoBar *>().size(), 1);
        QCOMPARE(m_page->findChildren<V2rayTypeSelectPage *>().size(), 1);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bed.setUp()); }

    void init()
    {
        m_bed.reset();
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        m_page = std::make_unique<MyHomePage>(m_bed.services(), m_bed.tunnel(), m_bed.shutdownSteps());
        m_page->resize(400, 720);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }

    void cleanup()
    {
        // The connection is reached through the page's state, so it has to be closed before the
        // page is destroyed.
        if (m_page->state().isConnected())
            QCoro::waitFor(m_page->state().connection().closeVpn());
        m_page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void powerButtonSwitchesTheWholeScreen()
    {
        checkDrawnFor(false);
        QCOMPARE(selector()->accessibleName(), QStringLiteral("智能代理"));
        // Integer division: with the height of 720 set in init(), the strip must be 24 pixels
        // high.
        QCOMPARE(m_page->findChild<QWidget *>("homeStrip")->height(), 720 / 29);

        QTest::mouseClick(power(), Qt::LeftButton);
        QTRY_VERIFY(m_page->state().isConnected());
        checkDrawnFor(true);
        // Being connected does not yet mean that the proxy is set for every service, so that gets
        // its own, longer wait.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);

        QTest::mouseClick(power(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->state().isConnected());
        checkDrawnFor(false);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);

        // The subscription panel recoloured each time but loaded only once.
        int trafficLoads = 0;
        for (const auto &request : m_bed.backend.server.requests())
            trafficLoads += request.target.endsWith("/ssr-user/getLl") ? 1 : 0;
        QCOMPARE(trafficLoads, 1);
    }

    // The button offers the connect again while the disconnect still waits
    // to stop its core: a press then connects once the core is stopped.
    void pressRightAfterSwitchingOffConnects()
    {
        QVERIFY(Accessibility::press(m_page.get(), QStringLiteral("开启加速")));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        // Capturing starts after the first connect, so the text holds only the disconnect and what
        // follows it.
        ConsoleCapture console;
        QVERIFY(Accessibility::press(m_page.get(), QStringLiteral("关闭加速")));
        QTRY_VERIFY(Accessibility::find(m_page.get(), QStringLiteral("开启加速")));
        QVERIFY(Accessibility::press(m_page.get(), QStringLiteral("开启加速")));
        QVERIFY(!console.text().contains(QStringLiteral("kill xray flag"))); // the old core not stopped yet

        QTRY_VERIFY_WITH_TIMEOUT(m_page->state().isConnected(), 10000);
        // The second connect fetches its own configuration instead of reusing the first one.
        QTRY_COMPARE(m_bed.backend.configRequests().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QVERIFY(Accessibility::find(m_page.get(), QStringLiteral("关闭加速")));
    }

    void modeSelectorFollowsTheControllerAndNeverChangesItself()
    {
        // The answer is a zero-based index into the sheet's options, so 1 picks the second of the
        // two.
        m_bed.dialogs.sheetAnswer = 1; // "全局代理"
        QTest::mouseClick(selector(), Qt::LeftButton);
        QTRY_COMPARE(selector()->accessibleName(), QStringLiteral("全局代理"));
        QCOMPARE(m_page->state().v2rayType(), ProxyMode::Global);
        QCOMPARE(m_bed.dialogs.asked, QStringList{"sheet:请选择加速类型|智能代理,全局代理|取消"});

        m_bed.dialogs.sheetAnswer.reset(); // cancelled: nothing changes
        QTest::mouseClick(selector(), Qt::LeftButton);
        // There is no event to wait for when nothing should happen; the pause gives an unwanted
        // change time to show up.
        QTest::qWait(50);
        QCOMPARE(m_page->state().v2rayType(), ProxyMode::Global);

        QTest::mouseClick(power(), Qt::LeftButton);
        QTRY_VERIFY(m_page->state().isConnected());
        QCOMPARE(m_bed.backend.configRequests(), QStringList{"/ssr/ssr-line/v2rayConfig/7/2"});
        m_bed.dialogs.asked.clear();
        m_bed.toast.calls.clear();
        QTest::mouseClick(selector(), Qt::LeftButton);
        // Compared without waiting, so the refusal has to be shown while the click is being
        // handled.
        QCOMPARE(m_bed.toast.calls, QStringList{"info:请先关闭加速后切换模式"});
        QVERIFY(m_bed.dialogs.asked.isEmpty());
        QCOMPARE(selector()->accessibleName(), QStringLiteral("全局代理"));
    }
};

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
