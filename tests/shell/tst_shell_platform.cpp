// The Qt implementations of the platform facilities, offscreen: the screen
// stack and back requests, the window's close prevention, the tray menu, the
// dialogs and the sheet, the URL opener and the toast overlay.
#include "Accessibility.h"
#include "LoopbackHttpServer.h"

#include "MyApp.h"
#include "utils/AppDialogs.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"
#include "widgets/BottomSheet.h"
#include "widgets/BackHandler.h"
#include "widgets/Dialogs.h"
#include "widgets/FirstFrame.h"
#include "widgets/Navigator.h"
#include "widgets/ToastOverlay.h"
#include "platform/SingleInstance.h"
#include "platform/TrayIcon.h"
#include "platform/UrlOpener.h"
#include "platform/WindowManager.h"

#include <QApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

// Runs the Qt widgets, dialogs, tray, single-instance claim, URL opener and HTTP feedback against
// real objects and checks the state they leave. Qt Test calls init() before each test and data
// row, giving it a fresh main window with a stacked widget and a navigator, and cleanup() takes
// them down again. The small recorders at the top answer or note callbacks, so the tests can
// compare what arrived. Results that come as coroutines are awaited with QCoro::waitFor, while
// deletions, animations and socket traffic need the event loop and are polled with the QTRY
// macros. Screen is declared as a meta type because the back request rows carry lists of it.
Q_DECLARE_METATYPE(Screen)

namespace {

// A screen that answers back requests as told.
class DecidingScreen : public QWidget, public BackHandler
{
public:
    // The answer is fixed at construction, so a test has to choose it before the screen is pushed.
    explicit DecidingScreen(bool accept) : m_accept(accept) { setObjectName(QStringLiteral("decidingScreen")); }
    bool acceptBackRequest() override
    {
        ++asked;
        return m_accept;
    }
    int asked = 0;

private:
    bool m_accept;
};

// Returns a widget without a parent, so whoever receives it has to take ownership. The object name
// is what currentName() later reads to tell the screens apart.
QWidget *namedScreen(const QString &name)
{
    auto *widget = new QWidget;
    widget->setObjectName(name);
    return widget;
}

// Records window and tray callbacks for later comparison. Events are kept as short words in order
// of arrival, and clicked items are stored as copies, so they stay readable after the menu they
// came from is rebuilt.
class Listener final : public IWindowListener, public ITrayListener
{
public:
    // An optional reaction to the close event, such as hiding the window. It runs after the event
    // has been recorded.
    std::function<void()> onClose;
    void onWindowClose() override
    {
        events << QStringLiteral("close");
        // Calling an empty std::function throws, and several tests set no reaction.
        if (onClose)
            onClose();
    }
    void onTrayMenuItemClick(const TrayMenuItem &item) override { clicked << item; }
    void onTrayIconMouseDown() override { events << QStringLiteral("left"); }
    void onTrayIconRightMouseDown() override { events << QStringLiteral("right"); }

    QStringList events;
    QList<TrayMenuItem> clicked;
};

// Stands in for the browser. QDesktopServices calls a handler by its slot name, which is why this
// needs Q_OBJECT and a slot called "open".
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// Searches all widgets of the application, so it finds top-level dialogs without knowing their
// parent. It returns the first match of name, visibility and type, or null if there is none.
template <typename T>
T *findVisible(const QString &objectName)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        // The visibility check skips a dialog that has been closed but still waits for its
        // deletion.
        if (widget->objectName() == objectName && widget->isVisible())
            if (auto *found = qobject_cast<T *>(widget))
                return found;
    }
    return nullptr;
}

// Counts the paint events of a window's widgets.
class PaintCounter : public QObject
{
public:
    // The filter sits on the application, so it sees the events of child widgets too. It keeps a
    // reference to the caller's counter, which therefore has to outlive this object; the filter
    // ends with the object.
    PaintCounter(QWidget *window, int &paints)
        : m_window(window)
        , m_paints(paints)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application filter also sees objects that are not widgets, so the type is checked
        // before the cast. Comparing window() counts a child's paint for its top-level window,
        // such as that of a label inside it.
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window)
            ++m_paints;
        // Returning false lets the paint go on to its widget; true would swallow it and leave the
        // window blank.
        return false;
    }

private:
    QWidget *m_window;
    int &m_paints;
};

} // namespace

class TestShellPlatform : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QMainWindow> m_window;
    // Owned by the window once it is the central widget. A test that sets another central widget
    // gives this one up and must not use the pointer afterwards.
    QStackedWidget *m_stack = nullptr;
    std::unique_ptr<Navigator> m_navigator;
    QPointer<DecidingScreen> m_deciding;
    // Read when the ServerList screen is built, not when it is registered, so a test can change it
    // up to the push.
    bool m_decidingAnswer = true;

    // Registers a factory for each screen the tests show. Screen::Admin is left out, and
    // navigatorIgnoresUnregisteredScreen() depends on that.
    void registerAll()
    {
        m_navigator->registerScreen(Screen::Splash, [] { return namedScreen(QStringLiteral("splash")); });
        // The refusesBack option makes Home turn down back requests even with another screen
        // beneath it, without its widget being a BackHandler.
        m_navigator->registerScreen(Screen::Home, [] { return namedScreen(QStringLiteral("home")); },
                                    {.refusesBack = true});
        m_navigator->registerScreen(Screen::Login, [] { return namedScreen(QStringLiteral("login")); });
        // Captures this rather than the answer, so each new screen takes the value
        // m_decidingAnswer has at that moment.
        m_navigator->registerScreen(Screen::ServerList, [this] {
            m_deciding = new DecidingScreen(m_decidingAnswer);
            return m_deciding.data();
        });
    }

    // An empty stack gives an empty name instead of a null access.
    QString currentName() const
    {
        return m_navigator->currentWidget() ? m_navigator->currentWidget()->objectName() : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(400, 700);
        m_stack = new QStackedWidget;
        m_window->setCentralWidget(m_stack);
        // The navigator works on the stack, so the stack has to exist first.
        m_navigator = std::make_unique<Navigator>(m_stack);
        // Each test starts with a screen that accepts back requests; only backRequest() changes
        // this.
        m_decidingAnswer = true;
        registerAll();
    }

    void cleanup()
    {
        // The navigator goes before the window, because the window deletes the stack the navigator
        // works on.
        m_navigator.reset();
        m_window.reset();
        QTest::qWait(1); // let deferred deletions run
    }

    // --- first frame -------------------------------------------------------

    void workAfterTheFirstFrameWaitsForItsPaint()
    {
        QWidget window;
        window.resize(200, 100);
        auto *label = new QLabel(QStringLiteral("云豆"), &window);
        // The paints of the window's widgets, counted as they arrive.
        int paints = 0;
        // Installed before the work is registered, so the paint that releases the work is already
        // in the count.
        PaintCounter counter(&window, paints);
        QList<int> paintsWhenRun;
        using namespace std::chrono_literals;
        // The 60 s limit is far longer than this test waits, so the work can only have been
        // released by a paint and not by the time running out.
        FirstFrame::whenPainted(&window, [&] { paintsWhenRun << paints; }, 60s);

        QTest::qWait(50);
        QVERIFY(paintsWhenRun.isEmpty()); // not before the window is shown
        window.show();
        QTRY_COMPARE(paintsWhenRun.size(), 1);
        QVERIFY(paintsWhenRun.first() >= 1);
        // Forces another paint at once. Work that stayed registered would run again and make the
        // list two entries long.
        label->repaint();
        QTest::qWait(20);
        QCOMPARE(paintsWhenRun.size(), 1); // once
    }

    void workAfterTheFirstFrameOfAnUnpaintedWindow()
    {
        using namespace std::chrono_literals;
        int runs = 0;
        QWidget hidden;
        // This window is never shown and so never painted. The work still runs once, after the 30
        // ms limit, so a caller is not left waiting for a frame that does not come.
        FirstFrame::whenPainted(&hidden, [&runs] { ++runs; }, 30ms);
        QTRY_COMPARE(runs, 1);

        // A window gone before its frame takes its work with it.
        auto gone = std::make_unique<QWidget>();
        FirstFrame::whenPainted(gone.get(), [&runs] { ++runs; }, 30ms);
        gone.reset();
        // Waits well past the 30 ms limit, so a timer that had survived the window would have
        // raised the count to 2.
        QTest::qWait(100);
        QCOMPARE(runs, 1);
    }

    // --- single instance ---------------------------------------------------

    // What a launch finds in the runtime directory, and whether it runs.
    void singleInstanceClaim_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<bool>("holderAsked");
        QTest::newRow("nothing") << "nothing" << true << false;
        // An older client's lock file with its pid, and a socket file nobody
        // listens on: what a crash leaves.
        QTest::newRow("files of a client that died") << "leftovers" << true << false;
        QTest::newRow("a running client") << "running" << false << true;
        QTest::newRow("a client that has ended") << "ended" << true << false;
    }

    void singleInstanceClaim()
    {
        QFETCH(QString, found);
        QFETCH(bool, claimed);
        QFETCH(bool, holderAsked);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // Built in every row, but it claims the directory only in the "running" and "ended" rows.
        // In the others it supplies the socket path and shows that an instance without a claim is
        // not asked for anything.
        auto holder = std::make_unique<SingleInstance>(directory.path());
        QSignalSpy asked(holder.get(), &SingleInstance::showRequested);
        if (found == QLatin1String("leftovers")) {
            QFile lock(directory.filePath(QStringLiteral("yundo-vpn.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("999999\nyundo-vpn\nhost\n");
            // An ordinary file at the socket's path is enough: nobody answers there, yet the name
            // is taken, and claim() has to get past it to listen.
            QFile socket(holder->socketPath());
            QVERIFY(socket.open(QIODevice::WriteOnly));
        } else if (found != QLatin1String("nothing")) {
            QVERIFY(holder->claim());
            if (found == QLatin1String("ended")) {
                // Destroying the instance gives up its claim. The pointer is null from here on,
                // which the check at the end of the test allows for.
                holder.reset();
                // An older client finds no lock file to mistake for a running one.
                QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("yundo-vpn.lock"))));
            }
        }

        // The second launch lives in the same process and shares only the directory with the
        // holder.
        SingleInstance launch(directory.path());
        QCOMPARE(launch.claim(), claimed);
        // The request reaches the holder through the event loop of this same thread, so the signal
        // is polled for rather than expected at once.
        if (holderAsked)
            QTRY_COMPARE(asked.count(), 1);
        if (claimed) {
            // It answers later launches.
            QLocalSocket later;
            later.connectToServer(launch.socketPath());
            QVERIFY(later.waitForConnected(1000));
        }
        // Catches a request too many as well as one where none was due: a running client is asked
        // exactly once, an unclaimed holder not at all.
        if (holder)
            QCOMPARE(asked.count(), holderAsked ? 1 : 0);
    }

    // --- navigator ---------------------------------------------------------

    void navigatorStackOperationsDeleteRemovedScreens()
    {
        m_navigator->push(Screen::Splash);
        // QPointers turn null when their widget is deleted, so they show which screens the
        // navigator destroyed and which it kept.
        QPointer<QWidget> splash = m_navigator->currentWidget();
        m_navigator->replace(Screen::Home);
        QPointer<QWidget> home = m_navigator->currentWidget();
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Home});
        // The list of screens is right immediately, but the deletion may wait for the event loop,
        // so it is polled.
        QTRY_VERIFY(splash.isNull());

        m_navigator->push(Screen::ServerList);
        QPointer<QWidget> list = m_navigator->currentWidget();
        QCOMPARE(m_navigator->screens(), (QList<Screen>{Screen::Home, Screen::ServerList}));
        QCOMPARE(m_stack->currentWidget(), list.data());
        // A screen that is covered by a push stays alive beneath, ready to be shown again.
        QVERIFY(!home.isNull());

        m_navigator->replace(Screen::Login); // only the top screen goes
        QCOMPARE(m_navigator->screens(), (QList<Screen>{Screen::Home, Screen::Login}));
        QTRY_VERIFY(list.isNull());
        QVERIFY(!home.isNull());
        QPointer<QWidget> login = m_navigator->currentWidget();

        bool destroyedSeen = false;
        connect(home, &QObject::destroyed, this, [&] { destroyedSeen = true; });
        // Login is already on top and is still rebuilt: the stack goes from Home and Login to one
        // new Login. Both old widgets must be deleted, although the current name reads the same
        // before and after.
        m_navigator->clearAndShow(Screen::Login);
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Login});
        // The removed screens leave the stacked widget at once, even while their deletion is still
        // pending.
        QCOMPARE(m_stack->count(), 1);
        QTRY_VERIFY(home.isNull() && login.isNull());
        QVERIFY(destroyedSeen);
        QCOMPARE(currentName(), QStringLiteral("login"));
    }

    void navigatorIgnoresUnregisteredScreen()
    {
        m_navigator->push(Screen::Home);
        // The lookup has to fail before anything is removed. Otherwise replace() or clearAndShow()
        // with an unknown screen would drop Home and leave the stack empty.
        m_navigator->replace(Screen::Admin);
        m_navigator->clearAndShow(Screen::Admin);
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Home});
        QCOMPARE(currentName(), QStringLiteral("home"));
    }

    void backRequest_data()
    {
        // Screens are listed from bottom to top. The "screenAccepts" column matters only where
        // ServerList is on top, as Home and Login do not ask it.
        QTest::addColumn<QList<Screen>>("pushed");
        QTest::addColumn<bool>("screenAccepts");
        QTest::addColumn<bool>("expectRemoved");

        QTest::newRow("accepting screen over home") << QList<Screen>{Screen::Home, Screen::ServerList} << true << true;
        QTest::newRow("declining screen stays") << QList<Screen>{Screen::Home, Screen::ServerList} << false << false;
        // With Login beneath, there is a screen to go back to, so the refusal can only come from
        // Home's refusesBack option.
        QTest::newRow("home refuses over another screen") << QList<Screen>{Screen::Login, Screen::Home} << true << false;
        QTest::newRow("home alone") << QList<Screen>{Screen::Home} << true << false;
        // The screen itself would accept, but removing the last one would leave nothing to show.
        QTest::newRow("nothing beneath") << QList<Screen>{Screen::ServerList} << true << false;
    }

    void backRequest()
    {
        QFETCH(QList<Screen>, pushed);
        QFETCH(bool, screenAccepts);
        QFETCH(bool, expectRemoved);
        // Has to come before the pushes, since ServerList copies the answer when it is built.
        m_decidingAnswer = screenAccepts;
        for (Screen screen : pushed)
            m_navigator->push(screen);
        QPointer<QWidget> top = m_navigator->currentWidget();

        QCOMPARE(m_navigator->back(), expectRemoved);
        if (expectRemoved) {
            // Only the top screen goes: Home and ServerList, cut to a length of 2 - 1 = 1, leaves
            // Home.
            QCOMPARE(m_navigator->screens(), pushed.mid(0, pushed.size() - 1));
            QTRY_VERIFY(top.isNull());
        } else {
            QCOMPARE(m_navigator->screens(), pushed);
            // The same widget must remain. A screen removed and built anew would give an equal
            // list but a different pointer.
            QCOMPARE(m_navigator->currentWidget(), top.data());
        }
    }

    void backKeysReachTheNavigator()
    {
        // Installed on the window, while the keys and clicks below go to the screens inside it;
        // the test shows that input given to a screen still reaches the navigator.
        m_navigator->installBackShortcuts(m_window.get());
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        // Key shortcuts are delivered only in an active window, so the test waits until activation
        // has taken effect.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

        m_navigator->push(Screen::Home);
        m_navigator->push(Screen::ServerList);
        QTest::keyClick(m_navigator->currentWidget(), Qt::Key_Escape);
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Home});

        // Home turns down both the key and the mouse button, so the stack stays at one screen
        // after each.
        QTest::keyClick(m_navigator->currentWidget(), Qt::Key_Escape);
        QTest::mouseClick(m_navigator->currentWidget(), Qt::BackButton);
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Home});
        QCOMPARE(currentName(), QStringLiteral("home"));

        m_navigator->push(Screen::ServerList);
        QTest::mouseClick(m_navigator->currentWidget(), Qt::BackButton);
        QCOMPARE(m_navigator->screens(), QList<Screen>{Screen::Home});
    }

    void scaleInReplacementEndsOnTheNewScreen()
    {
        m_window->show();
        // The transition widget counts as visible only while its window is shown, so the window
        // comes up before the replacement starts.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_navigator->push(Screen::Splash);
        QPointer<QWidget> splash = m_navigator->currentWidget();
        m_navigator->replace(Screen::Home, Navigator::Transition::ScaleIn);

        // The new screen is current from the start of the animation, so code that asks for the
        // current screen meanwhile gets Home and not Splash.
        QCOMPARE(currentName(), QStringLiteral("home"));
        // The animation is drawn by a temporary widget inside the stack. It has to disappear by
        // itself at the end, or it would go on covering the new screen.
        QPointer<QWidget> transition = m_stack->findChild<QWidget *>(QStringLiteral("scaleInTransition"));
        QVERIFY(transition);
        QVERIFY(transition->isVisible());
        QTRY_VERIFY(transition.isNull());
        QTRY_VERIFY(splash.isNull());
        QVERIFY(m_navigator->currentWidget()->isVisible());
    }

    // --- window manager ----------------------------------------------------

    void closeRequest_data()
    {
        QTest::addColumn<bool>("prevent");
        QTest::addColumn<bool>("listenerHides");
        QTest::addColumn<QStringList>("expectedEvents");
        QTest::addColumn<bool>("expectVisible");

        QTest::newRow("prevented, listener hides") << true << true << QStringList{"close"} << false;
        QTest::newRow("prevented, listener does nothing") << true << false << QStringList{"close"} << true;
        // The listener is set to hide the window here too, but it is not told of the close, so the
        // window closes on its own and the event list stays empty.
        QTest::newRow("not prevented") << false << true << QStringList{} << false;
    }

    void closeRequest()
    {
        QFETCH(bool, prevent);
        QFETCH(bool, listenerHides);
        QFETCH(QStringList, expectedEvents);
        QFETCH(bool, expectVisible);

        WindowManager manager(m_window.get());
        Listener listener;
        // Added and then removed again, to show that removal stops the events for one listener
        // while the other still gets them.
        Listener removed;
        manager.addListener(&listener);
        manager.addListener(&removed);
        manager.removeListener(&removed);
        if (listenerHides)
            listener.onClose = [&manager] { manager.hide(); };
        // setPreventClose() returns a task; waitFor runs it to its end, so the flag is in force
        // before the window is closed.
        QCoro::waitFor(manager.setPreventClose(prevent));
        QCOMPARE(manager.isPreventClose(), prevent);
        QCoro::waitFor(manager.show());
        QVERIFY(m_window->isVisible());

        // close() is handled before it returns, so the events and the visibility can be checked
        // without waiting.
        m_window->close();

        QCOMPARE(listener.events, expectedEvents);
        QVERIFY(removed.events.isEmpty());
        // Preventing the close only keeps the window open. Whether it then hides is up to the
        // listener, which is what the first two rows tell apart.
        QCOMPARE(m_window->isVisible(), expectVisible);
    }

    void destroyClosesEvenWhilePrevented()
    {
        WindowManager manager(m_window.get());
        Listener listener;
        manager.addListener(&listener);
        QCoro::waitFor(manager.setPreventClose(true));
        QCoro::waitFor(manager.show());
        // Destroying the window ignores the prevention and does not tell the listener, so a
        // listener that answers a close by hiding cannot hold up the end of the application.
        QCoro::waitFor(manager.destroy());
        QVERIFY(!m_window->isVisible());
        QVERIFY(listener.events.isEmpty());
    }

    void platformQuitClosesEvenWhilePrevented()
    {
        WindowManager manager(m_window.get());
        Listener listener;
        manager.addListener(&listener);
        QCoro::waitFor(manager.setPreventClose(true));
        QCoro::waitFor(manager.show());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The application menu's quit, or the session ending, reaches the
        // application first and then closes every window. (Sent to the filter
        // alone: a real quit would end every later event loop of this test.)
        QEvent quit(QEvent::Quit);
        // Called through the QObject base, where eventFilter() is public. Having seen the quit
        // event, the manager lets the following close through although prevention is still on.
        QVERIFY(!static_cast<QObject &>(manager).eventFilter(qApp, &quit)); // passed on, not swallowed
        // close() returns true only if the window accepted it, so this fails if the prevention
        // still applied.
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isVisible());
        QVERIFY(listener.events.isEmpty());
    }

    void showRestoresMinimizedWindow()
    {
        WindowManager manager(m_window.get());
        // A minimized window already counts as visible in Qt, so show() has to clear the minimized
        // state as well as show the window.
        m_window->showMinimized();
        QVERIFY(m_window->isMinimized());
        QCoro::waitFor(manager.show());
        QVERIFY(!m_window->isMinimized());
        QVERIFY(m_window->isVisible());
    }

    // --- tray --------------------------------------------------------------

    void trayMenuIsBuiltFromItems()
    {
        TrayIcon tray;
        Listener listener;
        tray.addListener(&listener);
        // Each entry gives key, label, kind, checked state, icon path and children, in that order.
        // Separators take part in the tree as entries of their own, so this list makes five
        // top-level actions.
        const QList<TrayMenuItem> items{
            {QStringLiteral("open_vpn"), QStringLiteral("🔴   开启连接"), TrayMenuItem::Kind::Normal, false, {}, {}},
            TrayMenuItem::separator(),
            {QStringLiteral("vpnType"), QStringLiteral("代理模式"), TrayMenuItem::Kind::Submenu, false, {},
             {{QStringLiteral("v2rayType-1"), QStringLiteral("智能代理"), TrayMenuItem::Kind::Checkbox, true, {}, {}},
              {QStringLiteral("v2rayType-2"), QStringLiteral("全局代理"), TrayMenuItem::Kind::Checkbox, false, {}, {}}}},
            {QStringLiteral("select_line"), QStringLiteral("选择线路"), TrayMenuItem::Kind::Submenu, false, {},
             {{QStringLiteral("lineId-7"), QStringLiteral("A-B"), TrayMenuItem::Kind::Checkbox, false, {}, {}}}},
            {QStringLiteral("about"), QStringLiteral("关于我们"), TrayMenuItem::Kind::Normal, false,
             QStringLiteral("assets/icon.png"), {}},
        };
        QCoro::waitFor(tray.setIcon(QStringLiteral("assets/menu/type2.png")));
        QCoro::waitFor(tray.setContextMenu(items));
        QCoro::waitFor(tray.setTitle(QStringLiteral("云豆VPN[A-B]")));

        QCOMPARE(tray.items(), items);
        QCOMPARE(tray.iconPath(), QStringLiteral("assets/menu/type2.png"));
        QVERIFY(!tray.systemTrayIcon()->icon().isNull()); // the asset was found
        QCOMPARE(tray.systemTrayIcon()->toolTip(), QStringLiteral("云豆VPN[A-B]"));
        // The live numbers go under the title, and leave it alone.
        tray.setToolTipDetail(QStringLiteral("↑ 1.0 KB/s  ↓ 2.0 MB/s\n已加速 00:00:05"));
        QCoro::waitFor(tray.setTitle(QStringLiteral("云豆VPN[A-C]")));
        QCOMPARE(tray.systemTrayIcon()->toolTip(), QStringLiteral("云豆VPN[A-C]\n↑ 1.0 KB/s  ↓ 2.0 MB/s\n已加速 00:00:05"));
        tray.setToolTipDetail({});
        QCOMPARE(tray.systemTrayIcon()->toolTip(), QStringLiteral("云豆VPN[A-C]"));

        const QList<QAction *> top = tray.menu()->actions();
        QCOMPARE(top.size(), 5);
        QCOMPARE(top[0]->text(), QStringLiteral("🔴   开启连接"));
        QVERIFY(!top[0]->isCheckable());
        QVERIFY(top[1]->isSeparator());
        // A submenu appears as an action that carries its own menu; the modes inside it are
        // checkable and take their state from the items.
        QVERIFY(top[2]->menu());
        const QList<QAction *> modes = top[2]->menu()->actions();
        QCOMPARE(modes.size(), 2);
        QVERIFY(modes[0]->isCheckable() && modes[0]->isChecked());
        QVERIFY(modes[1]->isCheckable() && !modes[1]->isChecked());
        QVERIFY(!top[4]->icon().isNull());

        // The only entry of the line submenu. A click on a nested entry must reach the same
        // listener as one at the top level, with the item's own key and label.
        QAction *line = top[3]->menu()->actions().at(0);
        line->trigger();
        QCOMPARE(listener.clicked.size(), 1);
        QCOMPARE(listener.clicked[0].key, QStringLiteral("lineId-7"));
        QCOMPARE(listener.clicked[0].label, QStringLiteral("A-B"));
        top[0]->trigger();
        QCOMPARE(listener.clicked.size(), 2);
        QCOMPARE(listener.clicked[1].key, QStringLiteral("open_vpn"));

        // The signal is emitted by hand, so the test needs no real tray. Trigger is reported as
        // the left button and Context as the right one.
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
        QCOMPARE(listener.events, (QStringList{"left", "right"}));

        // A rebuild replaces the tree; the old menu's entries are gone.
        QPointer<QMenu> oldMenu = tray.menu();
        QCoro::waitFor(tray.setContextMenu({items[0]}));
        QCOMPARE(tray.menu()->actions().size(), 1);
        // The replaced menu is deleted through the event loop, so it is polled for, while the new
        // menu is in place at once.
        QTRY_VERIFY(oldMenu.isNull());

        tray.removeListener(&listener);
        // Both a menu click and an icon click are tried after the removal; the counts have to stay
        // at 2.
        tray.menu()->actions().at(0)->trigger();
        emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(listener.clicked.size(), 2);
        QCOMPARE(listener.events.size(), 2);
    }

    void trayListenerMayRebuildFromAClick()
    {
        TrayIcon tray;
        Listener listener;
        tray.addListener(&listener);
        QCoro::waitFor(tray.setContextMenu({{QStringLiteral("updateLine"), QStringLiteral("更新线路"),
                                             TrayMenuItem::Kind::Normal, false, {}, {}}}));
        // Rebuilds the menu from inside the click callback, while the action that was clicked is
        // still in its trigger() call. Deleting the old menu right there would destroy that action
        // under its own caller.
        struct Rebuilder final : ITrayListener {
            TrayIcon *tray;
            void onTrayMenuItemClick(const TrayMenuItem &) override
            {
                // The returned task is not awaited. QCoro tasks start running at once, so the
                // rebuild takes place within the click.
                tray->setContextMenu({TrayMenuItem::separator()});
            }
            void onTrayIconMouseDown() override {}
            void onTrayIconRightMouseDown() override {}
        } rebuilder;
        rebuilder.tray = &tray;
        tray.addListener(&rebuilder);
        tray.menu()->actions().at(0)->trigger();
        QCOMPARE(listener.clicked.size(), 1);
        QCOMPARE(listener.clicked[0].key, QStringLiteral("updateLine"));
        QCOMPARE(tray.items().size(), 1);
        // Lets the pending deletion of the old menu run while the tray still exists, so a fault in
        // it would show in this test.
        QTest::qWait(1);
    }

    // --- dialogs -----------------------------------------------------------

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("确定") << "dialogOkButton" << true;
        QTest::newRow("取消") << "dialogCancelButton" << false;
        // An empty button name means that the dialog is closed with Escape, which has to count as
        // a refusal.
        QTest::newRow("escape") << QString() << false;
    }

    void confirmAnswers()
    {
        QFETCH(QString, button);
        QFETCH(bool, expected);
        m_window->show();
        Dialogs dialogs(m_window.get());
        // The task runs up to the point where it waits for the user, so the dialog is already
        // visible when the call returns and the test can work it before awaiting the answer.
        auto answer = dialogs.confirm(QStringLiteral("提示"), QStringLiteral("确认退出登录账号吗？"));

        QDialog *dialog = findVisible<QDialog>(QStringLiteral("confirmDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), m_window.get());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("提示"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                 QStringLiteral("确认退出登录账号吗？"));
        // "取消" comes before "确定".
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("dialogCancelButton"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("dialogOkButton"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        // Positions are compared because the order of creation says nothing about the order on the
        // screen.
        QVERIFY(cancel->x() < ok->x());

        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>(button)->click();
        // A QCoro task can be moved but not copied, so it is handed over to waitFor.
        QCOMPARE(QCoro::waitFor(std::move(answer)), expected);
        QTRY_VERIFY(!findVisible<QDialog>(QStringLiteral("confirmDialog")));
    }

    void warningDialogRunsItsActionOnOk()
    {
        m_window->show();
        Dialogs dialogs(m_window.get());
        bool ran = false;
        // The task ends only after the dialog is answered; the action is tied to the button and
        // must not run before it.
        auto done = AppDialogs::dialogWarning(dialogs, [&ran] { ran = true; });

        QDialog *dialog = findVisible<QDialog>(QStringLiteral("warningDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(), QStringLiteral("请先断开连接！"));
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("dialogImage"))->pixmap().isNull());
        // With a single button there is no way to decline, unlike in the confirm dialog.
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("确定"));
        QVERIFY(!ran);

        buttons[0]->click();
        QCoro::waitFor(std::move(done));
        QVERIFY(ran);
    }

    void confirmActionRunsOnlyAfterOk()
    {
        m_window->show();
        Dialogs dialogs(m_window.get());
        int runs = 0;
        // Cancel comes first and OK second, with one counter for both. A total of 1 means that
        // only OK ran the action; an action that ran on cancel too would give 2.
        for (const QString &button : {QStringLiteral("dialogCancelButton"), QStringLiteral("dialogOkButton")}) {
            auto done = AppDialogs::confirm(dialogs, QStringLiteral("确认退出吗？"), [&runs] { ++runs; });
            QDialog *dialog = findVisible<QDialog>(QStringLiteral("confirmDialog"));
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("提示"));
            dialog->findChild<QPushButton *>(button)->click();
            QCoro::waitFor(std::move(done));
            // The dialog of this round has to be gone before the next one, or findVisible() could
            // return the old dialog.
            QTRY_VERIFY(!findVisible<QDialog>(QStringLiteral("confirmDialog")));
        }
        QCOMPARE(runs, 1);
    }

    void actionSheetAnswers_data()
    {
        // The expected value is the zero-based index of the entry, and the entry's object name
        // ends in the same number. Leaving without a choice gives an empty optional, which keeps
        // it apart from entry 0.
        QTest::addColumn<QString>("press");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("second entry") << "actionSheetEntry1" << std::optional<int>(1);
        QTest::newRow("first entry") << "actionSheetEntry0" << std::optional<int>(0);
        QTest::newRow("取消") << "actionSheetCancel" << std::optional<int>();
        QTest::newRow("press outside the sheet") << "outside" << std::optional<int>();
        QTest::newRow("escape") << "escape" << std::optional<int>();
    }

    void actionSheetAnswers()
    {
        QFETCH(QString, press);
        QFETCH(std::optional<int>, expected);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::setActiveWindow(m_window.get());
        Dialogs dialogs(m_window.get());
        auto answer = dialogs.actionSheet(QStringLiteral("请选择加速类型"),
                                          {QStringLiteral("智能代理"), QStringLiteral("全局代理")},
                                          QStringLiteral("取消"));
        // The sheet is a child of the window and not a dialog of its own, so it is looked up
        // there.
        QPointer<QWidget> sheet = m_window->findChild<QWidget *>(QStringLiteral("actionSheet"));
        QVERIFY(sheet && sheet->isVisible());
        // It covers the whole window, so a press outside the panel lands on the sheet itself and
        // can close it.
        QCOMPARE(sheet->geometry(), m_window->rect());
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("actionSheetTitle"))->text(),
                 QStringLiteral("请选择加速类型"));
        QCOMPARE(sheet->findChild<QPushButton *>(QStringLiteral("actionSheetEntry1"))->text(),
                 QStringLiteral("全局代理"));
        QCOMPARE(sheet->findChild<QPushButton *>(QStringLiteral("actionSheetCancel"))->text(), QStringLiteral("取消"));
        // It rises to the bottom edge.
        QWidget *panel = sheet->findChild<QWidget *>(QStringLiteral("actionSheetPanel"));
        // The panel slides in, so its final place is polled for before the sheet is pressed.
        QTRY_COMPARE(panel->geometry().bottom(), sheet->rect().bottom());

        // The point (10, 10) is near the top left corner, away from the panel at the bottom edge.
        if (press == QLatin1String("outside"))
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        else if (press == QLatin1String("escape"))
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->findChild<QPushButton *>(press)->click();
        QCOMPARE(QCoro::waitFor(std::move(answer)), expected);
        QTRY_VERIFY(sheet.isNull());
    }

    void alertAnswers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("expected");
        QTest::newRow("确定") << "dialogOkButton" << true;
        // Only the button counts as an answer. Clicking beside the dialog or pressing Escape
        // closes it too, but gives false.
        QTest::newRow("click beside the dialog") << "outside" << false;
        QTest::newRow("escape") << "escape" << false;
    }

    void alertAnswers()
    {
        QFETCH(QString, press);
        QFETCH(bool, expected);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::setActiveWindow(m_window.get());
        Dialogs dialogs(m_window.get());
        auto answer = dialogs.alert(QStringLiteral("assets/imgs/dialog/error.png"), QStringLiteral("登录信息已过期"),
                                    QStringLiteral("确定"));
        // Like the action sheet, the alert lies inside the window, so clicks beside its visible
        // part still arrive at it.
        QPointer<QWidget> dialog = m_window->findChild<QWidget *>(QStringLiteral("alertDialog"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("登录信息已过期"));
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("dialogImage"))->pixmap().isNull());
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("确定"));

        if (press == QLatin1String("outside"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
        else if (press == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(buttons[0], Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(std::move(answer)), expected);
        QTRY_VERIFY(dialog.isNull());
    }

    void bottomSheetHoldsItsContentUntilClosed_data()
    {
        QTest::addColumn<QString>("close");
        // This row has no branch of its own in the test; other values than the three named there
        // are taken as the object name of the button to click.
        QTest::newRow("close button") << "bottomSheetClose";
        QTest::newRow("click above the sheet") << "outside";
        QTest::newRow("escape") << "escape";
        QTest::newRow("its screen is left") << "leave";
    }

    void bottomSheetHoldsItsContentUntilClosed()
    {
        QFETCH(QString, close);
        // Placed in the stack directly, without the navigator, so the test keeps hold of the
        // screen and can hide and delete it itself.
        auto *screen = new QWidget;
        auto *anchor = new QPushButton(QStringLiteral("充值"), screen);
        m_stack->addWidget(screen);
        m_stack->setCurrentWidget(screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QApplication::setActiveWindow(m_window.get());

        // The content's own loading overlay, shown while it is built, stays above the sheet.
        QWidget *host = m_window->centralWidget();
        auto *toast = new ToastOverlay(host);
        toast->showLoading(QStringLiteral("正在获取商品信息"));
        QPointer<QLabel> content = new QLabel(QStringLiteral("套餐"));
        content->setMinimumHeight(200);
        auto closed = BottomSheet::present(anchor, content);
        // The open sheet is found from the same anchor that presented it, so a caller needs no
        // pointer of its own.
        QPointer<BottomSheet> sheet = BottomSheet::openIn(anchor);
        QVERIFY(sheet && sheet->isVisible());
        // The sheet was added after the overlay and would normally lie on top of it. childAt()
        // returns the topmost widget at a point, so this shows the overlay is still above.
        QCOMPARE(host->childAt(5, 5), static_cast<QWidget *>(toast));
        // The overlay has to go before the checks below, because it covers the sheet and would
        // take the place of the sheet in the next childAt().
        delete toast;
        QCOMPARE(sheet->content(), content.data());
        // Over the window's content, rising to its bottom edge.
        QCOMPARE(sheet->geometry(), m_window->centralWidget()->rect());
        QTRY_COMPARE(sheet->panel()->geometry().bottom(), sheet->rect().bottom());
        QVERIFY(sheet->panel()->height() >= 200);
        // The window beneath takes no clicks while it is open.
        QCOMPARE(m_window->centralWidget()->childAt(anchor->mapTo(m_window->centralWidget(), QPoint(2, 2))),
                 static_cast<QWidget *>(sheet.data()));

        if (close == QLatin1String("outside"))
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        else if (close == QLatin1String("escape"))
            QTest::keyClick(sheet, Qt::Key_Escape);
        else if (close == QLatin1String("leave"))
            screen->hide();
        else
            QTest::mouseClick(sheet->findChild<QPushButton *>(close), Qt::LeftButton);
        QCoro::waitFor(std::move(closed));
        QTRY_VERIFY(sheet.isNull());
        // The sheet owns the content it was given and deletes it with itself, so a caller must not
        // use or delete the content after closing.
        QVERIFY(content.isNull());
        // The screen goes last, as the sheet was presented from a button inside it.
        delete screen;
    }

    // --- URL opener --------------------------------------------------------

    void urlOpenerOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://www.yundovpn.com" << true;
        QTest::newRow("http with path") << "http://127.0.0.1:18199/ssr/pay?id=3" << true;
        // QUrl turns the scheme into lower case when parsing, so this address is treated like any
        // other https one.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/x" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("mailto") << "mailto:a@b.c" << false;
        QTest::newRow("ftp") << "ftp://example.com/file" << false;
        QTest::newRow("custom scheme") << "smb://host/share" << false;
        // The scheme alone is not enough; an address without a host is refused too.
        QTest::newRow("no host") << "http:///path" << false;
        QTest::newRow("relative") << "/ssr/pay" << false;
        QTest::newRow("empty") << "" << false;
    }

    void urlOpenerOpensOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        UrlRecorder recorder;
        // Handlers are set for the refused schemes as well. An address that slipped through would
        // then be recorded here and fail the count, instead of starting a program on the machine.
        const QStringList schemes{"http", "https", "file", "javascript", "mailto", "ftp", "smb", ""};
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &recorder, "open");

        UrlOpener opener;
        // Qt Test fails the test if an announced message does not appear, so this also demands
        // that each refusal is logged.
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to open"));
        const bool result = opener.open(QUrl(address));
        // Handlers apply to the whole process, and a failed QCOMPARE leaves the function at once,
        // so they are removed before the first check.
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);

        QCOMPARE(result, opened);
        QCOMPARE(recorder.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(recorder.opened[0], QUrl(address));
    }

    // --- toast overlay -----------------------------------------------------

    void loadingCoversTheScreenUntilDismissed()
    {
        auto *host = new QWidget;
        // Replaces the stack from init(), as the overlay tests need only a plain host.
        m_window->setCentralWidget(host);
        // A local object although it has a parent: it is destroyed at the end of the test, before
        // cleanup() deletes the host, so the host no longer lists it as a child.
        ToastOverlay overlay(host);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        overlay.showLoading(QStringLiteral("正在获取线路信息中..."));
        QCOMPARE(overlay.kind(), ToastOverlay::Kind::Loading);
        QVERIFY(overlay.isVisible());
        QCOMPARE(overlay.geometry(), host->rect());
        // While loading, the overlay takes the mouse itself, so the screen beneath cannot be
        // pressed. The toasts do the opposite.
        QVERIFY(!overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("toastLoadingText"))->text(),
                 QStringLiteral("正在获取线路信息中..."));

        // Screens added later stay beneath it.
        auto *later = new QWidget(host);
        later->setGeometry(host->rect());
        later->show();
        QCOMPARE(host->childAt(5, 5), &overlay);
        QVERIFY(host->children().indexOf(&overlay) > host->children().indexOf(later));

        // Dismissing takes effect at once, without a fade, so the state can be checked right after
        // it.
        overlay.dismiss();
        QCOMPARE(overlay.kind(), ToastOverlay::Kind::None);
        QVERIFY(!overlay.isVisible());
    }

    void toastReplacesLoadingAndFades_data()
    {
        // The kind travels as an int and is cast back in the test, so the enum needs no meta type
        // declaration.
        QTest::addColumn<int>("kind");
        QTest::newRow("info") << int(ToastOverlay::Kind::Info);
        QTest::newRow("success") << int(ToastOverlay::Kind::Success);
        QTest::newRow("error") << int(ToastOverlay::Kind::Error);
    }

    void toastReplacesLoadingAndFades()
    {
        QFETCH(int, kind);
        auto *host = new QWidget;
        m_window->setCentralWidget(host);
        ToastOverlay overlay(host);
        m_window->show();

        // A loading overlay is up first, so the toast has to take over both its place and its
        // mouse handling.
        overlay.showLoading(QStringLiteral("loading"));
        const QString text = QStringLiteral("请先选择加速线路！");
        switch (ToastOverlay::Kind(kind)) {
        case ToastOverlay::Kind::Success:
            overlay.showSuccess(text);
            break;
        case ToastOverlay::Kind::Error:
            overlay.showError(text);
            break;
        default:
            overlay.showInfo(text);
            break;
        }
        QCOMPARE(int(overlay.kind()), kind);
        QCOMPARE(overlay.text(), text);
        QVERIFY(overlay.isVisible());
        // Both parts live in the same overlay; the one not in use must be hidden, or the two would
        // be drawn together.
        QVERIFY(!overlay.findChild<QWidget *>(QStringLiteral("toastLoading"))->isVisible());
        QVERIFY(overlay.findChild<QWidget *>(QStringLiteral("toastPanel"))->isVisible());
        // Input passes through to the screen while a toast shows.
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

        QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), 5000);
        QCOMPARE(overlay.kind(), ToastOverlay::Kind::None);
    }

    void loadingDuringAToastStopsItsFade()
    {
        auto *host = new QWidget;
        m_window->setCentralWidget(host);
        ToastOverlay overlay(host);
        m_window->show();
        overlay.showInfo(QStringLiteral("info"));
        overlay.showLoading(QStringLiteral("loading"));
        // Waits 200 ms longer than a toast and its fade last together. A timer left over from the
        // toast would have hidden the loading overlay by then.
        QTest::qWait(int((ToastOverlay::kToastDuration + ToastOverlay::kFadeDuration).count()) + 200);
        QCOMPARE(overlay.kind(), ToastOverlay::Kind::Loading);
        QVERIFY(overlay.isVisible());
    }

    // The application's route from the HTTP client to the overlay: a call
    // that ends takes the loading overlay away, never a toast, which runs
    // its time (the administrator's "充值成功" outlives the reload after it,
    // "已为您切换至【…】加速节点" outlives any other request).
    void aCallEndingTakesOnlyTheLoadingOverlay_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("afterTheCall");
        QTest::newRow("loading") << int(ToastOverlay::Kind::Loading) << int(ToastOverlay::Kind::None);
        QTest::newRow("success") << int(ToastOverlay::Kind::Success) << int(ToastOverlay::Kind::Success);
        QTest::newRow("info") << int(ToastOverlay::Kind::Info) << int(ToastOverlay::Kind::Info);
        QTest::newRow("error") << int(ToastOverlay::Kind::Error) << int(ToastOverlay::Kind::Error);
    }

    void aCallEndingTakesOnlyTheLoadingOverlay()
    {
        QFETCH(int, shown);
        QFETCH(int, afterTheCall);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.setReply({200, R"({"statusCode":200,"data":[]})"});
        // The base address is shared by the whole process, so each test that makes calls points it
        // at its own server.
        Api::setBaseUrl(server.baseUrl());
        auto *host = new QWidget;
        m_window->setCentralWidget(host);
        // Owned by the host and deleted with the window in cleanup().
        auto *overlay = new ToastOverlay(host);
        // Connects the HTTP client's feedback to this overlay; without it, the end of the call
        // would not touch the overlay at all.
        MyApp::layFeedbackRoute(overlay);
        m_window->show();

        const QString text = QStringLiteral("已为您切换至【香港】加速节点");
        switch (ToastOverlay::Kind(shown)) {
        case ToastOverlay::Kind::Loading:
            overlay->showLoading(text);
            break;
        case ToastOverlay::Kind::Success:
            overlay->showSuccess(text);
            break;
        case ToastOverlay::Kind::Error:
            overlay->showError(text);
            break;
        default:
            overlay->showInfo(text);
            break;
        }
        // waitFor returns after the call has ended, so the overlay has already been told and can
        // be checked directly.
        QCOMPARE(QCoro::waitFor(HttpUtils::send(BackendApi::lines())).code(), 200);
        QCOMPARE(int(overlay->kind()), afterTheCall);
        QCOMPARE(overlay->isVisible(), afterTheCall != int(ToastOverlay::Kind::None));
    }

    // A backend that hangs: after a moment the overlay offers "取消" (and
    // Escape), which takes it away and ends the call it waited for as an
    // abandoned failure, without a message.
    void loadingOffersAWayOutOfAHangingCall_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("取消 pressed") << false;
        QTest::newRow("Escape") << true;
    }

    void loadingOffersAWayOutOfAHangingCall()
    {
        QFETCH(bool, escape);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        LoopbackHttpServer::Reply held{200, R"({"statusCode":200,"data":"x"})"};
        // The server takes the request but keeps the reply back until it is released, so the call
        // stays pending as long as the test needs.
        held.held = true;
        server.setReply(held);
        Api::setBaseUrl(server.baseUrl());
        auto *host = new QWidget;
        m_window->setCentralWidget(host);
        auto *beneath = new QPushButton(QStringLiteral("立即以30元充值"), host);
        auto *overlay = new ToastOverlay(host);
        // The delay has to be long enough for the hidden button to be checked first, and short
        // enough that the later wait for it does not run out.
        overlay->setCancelOfferDelay(std::chrono::milliseconds(300));
        MyApp::layFeedbackRoute(overlay);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        // Gives the keyboard a known place to return to, which the last focus check relies on.
        beneath->setFocus();

        overlay->showLoading(QStringLiteral("正在创建订单..."));
        std::optional<BaseResponse> result;
        // The target is passed as a parameter rather than captured, because a coroutine keeps its
        // parameters but not the captures of its lambda. The optional itself must outlive the
        // call.
        auto call = [](std::optional<BaseResponse> &into) -> QCoro::Task<> {
            into = co_await HttpUtils::send(BackendApi::recharge(1));
        };
        // Started without awaiting, so the test can go on while the call hangs; the optional stays
        // empty until the call ends.
        call(result);
        // Once the server holds the request, the call is known to be under way, and cancelling
        // ends a real pending request.
        QTRY_COMPARE(server.heldTargets().size(), 1);
        auto *cancel = overlay->findChild<QPushButton *>(QStringLiteral("toastLoadingCancel"));
        QVERIFY(cancel && !cancel->isVisible());
        // The button must be out of reach for assistive tools too while it is hidden, not just
        // unseen.
        QVERIFY(!Accessibility::find(m_window.get(), QStringLiteral("取消")));

        QTRY_VERIFY(cancel->isVisible());
        // The button takes the focus when it appears, so Escape works without a click first.
        QVERIFY(cancel->hasFocus());
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QVERIFY(Accessibility::press(m_window.get(), QStringLiteral("取消")));
        QTRY_VERIFY(result.has_value());
        // Cancelling ends the call with a result of its own instead of leaving the caller waiting:
        // it is marked as abandoned and has code -1, so callers can tell it from an answer of the
        // server.
        QVERIFY(result->isAbandoned());
        QCOMPARE(result->code(), -1);
        // No error toast follows the cancelled call; the overlay is empty rather than showing
        // another kind.
        QCOMPARE(overlay->kind(), ToastOverlay::Kind::None);
        QVERIFY(!overlay->isVisible());
        // The keyboard is back where it was, and Escape went nowhere else.
        QVERIFY(beneath->hasFocus());
        // Lets go of the reply that was kept back, before the server goes out of scope.
        server.releaseAllHeld();
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestShellPlatform)
#include "tst_shell_platform.moc"
