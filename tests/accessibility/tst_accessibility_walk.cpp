// Every screen as a screen reader meets it: each visible control has a name
// and, for a button, a press action.
#include "Accessibility.h"
#include "HomeTestBed.h"
#include "StandInProbe.h"

#include "account/VPNPackagePage.h"
#include "admin/AdminPage.h"
#include "home/MyHomePage.h"
#include "lines/ServerListPage.h"
#include "login/LoginPage.h"
#include "platform/IDeviceId.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

#include <QTest>

namespace {

class NoDeviceId final : public IDeviceId
{
public:
    std::optional<QString> deviceId() const override { return std::nullopt; }
};

} // namespace

class TestAccessibilityWalk : public QObject
{
    Q_OBJECT

private:
    HomeTestBed m_bed;
    NoDeviceId m_deviceId;

    // Shows the screen, lets it load, and lists what a screen reader could not use.
    QStringList walk(QWidget *screen)
    {
        screen->resize(400, 720);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen))
            return {QStringLiteral("not shown")};
        QTest::qWait(300);
        return Accessibility::unusableControls(screen);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bed.setUp()); }

    void init()
    {
        m_bed.reset();
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, QStringLiteral("香港-HK")));
    }

    void homeInBothStates()
    {
        MyHomePage home(m_bed.services(), m_bed.tunnel());
        { const QStringList unusable = walk(&home); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
        QVERIFY(Accessibility::press(&home, QStringLiteral("开启加速")));
        QTRY_VERIFY_WITH_TIMEOUT(home.state().isConnected(), 10000);
        { const QStringList unusable = walk(&home); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
        QCoro::waitFor(home.state().closeVpn());
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void lineList()
    {
        ServerListPage list(m_bed.services());
        { const QStringList unusable = walk(&list); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
    }

    void login()
    {
        LoginPage login(m_bed.services(), m_deviceId);
        { const QStringList unusable = walk(&login); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
    }

    void packages()
    {
        VPNPackagePage packages(m_bed.services());
        { const QStringList unusable = walk(&packages); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
    }

    void administratorConsole()
    {
        AdminPage admin(m_bed.services());
        { const QStringList unusable = walk(&admin); QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(QStringLiteral("; ")))); }
    }
};

QTEST_MAIN(TestAccessibilityWalk)
#include "tst_accessibility_walk.moc"
