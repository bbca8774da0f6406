// Every focusable control shows where the keyboard focus is: the controls
// whose style sheets draw no frame of their own (the top bar's buttons, the
// line list's title-bar icons, the panels' icon buttons) paint the focus
// ring once they hold the focus, and not before.
#include "Pixels.h"
#include "RecordingServices.h"
#include "TestSettings.h"

#include "account/UserTime.h"
#include "admin/AdminPage.h"
#include "lines/RecentConnection.h"
#include "lines/ServerListPage.h"
#include "utils/http/api.h"
#include "widgets/Colors.h"
#include "widgets/LogoBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Factory = std::function<QWidget *(RecordingServices &)>;
// Test table columns need a type known to Qt's meta-type system, and a std::function alias is
// registered here for that.
Q_DECLARE_METATYPE(Factory)

class TestFocusRings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Shared by the rows; it outlives the screens built on it, since each window is local to one
    // run of the test.
    RecordingServices m_services;

    // Counts the pixels of the rendered control within a tolerance of 30 of the ring colour. Other
    // parts of a control may match too, so a single count proves little and the caller compares
    // two.
    static int ringPixels(QWidget *control)
    {
        return Pixels::count(control->grab().toImage(),
                             [](const QColor &pixel) { return Pixels::near(pixel, Colors::focusRing(), 30); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings(m_dir.filePath(QStringLiteral("prefs.ini")));
        // Nothing answers: the screens' loads fail at once and stay quiet.
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:1/ssr"));
    }

    void focusedControlsShowTheRing_data()
    {
        QTest::addColumn<Factory>("make");
        // The object name by which the button is looked up inside the screen that the factory
        // makes.
        QTest::addColumn<QString>("control");
        const Factory logoBar = [](RecordingServices &s) { return new LogoBar(false, s.services()); };
        const Factory connectedLogoBar = [](RecordingServices &s) { return new LogoBar(true, s.services()); };
        const Factory serverList = [](RecordingServices &s) { return new ServerListPage(s.services()); };
        const Factory recent = [](RecordingServices &s) { return new RecentConnection(s.toast); };
        const Factory admin = [](RecordingServices &s) { return new AdminPage(s.services()); };
        const Factory userTime = [](RecordingServices &s) { return new UserTime(s.services()); };
        QTest::newRow("top bar: 首页") << logoBar << "logoBarHomeButton";
        QTest::newRow("top bar: 退出") << logoBar << "logoBarLogoutButton";
        QTest::newRow("top bar while connected: 退出") << connectedLogoBar << "logoBarLogoutButton";
        QTest::newRow("line list: 返回") << serverList << "serverListBack";
        QTest::newRow("line list: 刷新") << serverList << "serverListRefresh";
        QTest::newRow("优质线路: 刷新") << recent << "recentConnectionRefresh";
        QTest::newRow("console: 返回") << admin << "adminBackButton";
        QTest::newRow("console: 查询用户信息") << admin << "adminLookUpButton";
        QTest::newRow("我的时长: 刷新") << userTime << "userTimeRefresh";
        QTest::newRow("我的时长: 充值") << userTime << "userTimeRecharge";
    }

    void focusedControlsShowTheRing()
    {
        QFETCH(Factory, make);
        QFETCH(QString, control);
        QMainWindow window;
        // The type selector keeps this grey on the window itself, so the controls' own style
        // sheets are not overridden.
        window.setStyleSheet(QStringLiteral("QMainWindow { background: #808080; }"));
        // The window takes ownership of the screen and deletes it at the end of the row.
        window.setCentralWidget(make(m_services));
        window.resize(400, 720);
        window.show();
        // A widget reports hasFocus() only while its window is the active one.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *button = window.findChild<QAbstractButton *>(control);
        QVERIFY(button);
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        // Takes the focus off the button in case the screen gave it the focus when shown;
        // otherwise the ring would already be in the first count and the difference would be about
        // zero.
        window.setFocus();

        const int before = ringPixels(button);
        // The Tab reason makes this the same kind of focus change as a key press, which a control
        // may treat differently from a click.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        // The difference must reach twice the button's height: for a button 32 pixels high that is
        // 64 pixels, or two vertical sides one pixel wide. A small change of shade or a dotted
        // corner does not pass.
        const int after = ringPixels(button);
        // A ring around the control: at least its two sides.
        QVERIFY2(after - before >= 2 * button->height(),
                 qPrintable(QStringLiteral("%1 ring pixels unfocused, %2 focused").arg(before).arg(after)));
    }
};

QTEST_MAIN(TestFocusRings)
#include "tst_focus_rings.moc"
