// The application object and what it shows: the splash hand-over, the home
// screen's refusal of back requests, the window set-up, the top bar's colours
// and logout, and the orderly end of the process.
#include "TestSettings.h"
#include "TiedProcess.h"

#include "BuildConfig.h"
#include "MainWindow.h"
#include "MyApp.h"
#include "WindowSetUp.h"
#include "utils/http/HttpUtils.h"
#include "platform/IUrlOpener.h"
#include "widgets/Navigator.h"
#include "platform/QuitSignals.h"
#include "base/ShutdownSteps.h"
#include "widgets/ToastOverlay.h"
#include "platform/WindowManager.h"
#include "screens/SplashScreen.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/constants.h"
#include "widgets/LogoBar.h"
#include "base/AssetBundle.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Stands in for the system's URL opener, so a click that would start a browser only adds the
// address to a list the test can compare. It returns true so that the caller goes on as after a
// successful opening.
class RecordingOpener final : public IUrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

// The largest difference of one premultiplied colour channel or alpha
// between two images of the same size; 255 when the sizes differ.
int largestDifference(const QImage &a, const QImage &b)
{
    // Besides reporting the largest possible difference, leaving here keeps the loops below from
    // reading pixels outside the smaller image.
    if (a.size() != b.size())
        return 255;
    // Both images go to one format so that the same shift picks the same channel in each.
    // Premultiplied values also make fully transparent pixels equal, whatever colour was stored
    // under them.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            // The shifts pick blue, green, red and alpha in turn. For 0xff102030 against
            // 0xff122030 only shift 16 differs, 0x10 against 0x12, which gives 2. The casts to int
            // come before the subtraction because an unsigned one would wrap below zero.
            for (int shift : {0, 8, 16, 24})
                largest = qMax(largest, qAbs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
        }
    }
    return largest;
}

// Gives nullptr for a dialog that was never opened and also for one that is hidden but not yet
// deleted, so the same call can check that a dialog came up and that it went away.
QDialog *visibleDialog(const QString &objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    return nullptr;
}

// Colours are compared with a little room for rounding in blending.
bool near(QColor a, QColor b)
{
    // Alpha is not compared: two colours that differ only in transparency count as near.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

// Blends one colour onto another that is taken as opaque; the alpha of the lower one is ignored
// and the result is opaque. Black with alpha 0x66 (102 of 255, or 0.4) over a channel of 255
// leaves 255 * 0.6 = 153.
QColor over(QColor top, QColor bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

} // namespace

// Tests that need the application call startApp(), which leaves the window hidden; a test shows it
// when it wants the splash delay to begin. The tests that depend on a stored login token set or
// remove it before startApp(). The tests of the process's end need no application object here:
// they use ShutdownSteps and QuitSignals directly, or run the real client as a child process.
class TestShellApp : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the suite object, so init() passes the same settings path before each test.
    QTemporaryDir m_prefsDir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<MyApp> m_app;

    // Values the application should find at its start have to be stored before this call. The
    // window stays hidden afterwards.
    void startApp()
    {
        MyApp::applyTheme();
        m_window = std::make_unique<MainWindow>();
        m_windowManager = std::make_unique<WindowManager>(m_window.get());
        // MyApp is given the window and the manager by reference, so both must exist before it and
        // outlive it.
        m_app = std::make_unique<MyApp>(*m_window, *m_windowManager);
        m_app->start();
    }

    // Waits for the asynchronous read to end, running the event loop meanwhile. An empty optional
    // means that nothing is stored under the key, which is how the logout test sees that the token
    // is gone.
    std::optional<QString> stored(const QString &key)
    {
        return QCoro::waitFor(AppCommon::getStorage(key));
    }

private Q_SLOTS:
    void init()
    {
        // Set before the test body runs, because startApp() brings up the splash. A test that
        // needs more time on the splash sets a longer delay before it calls startApp().
        SplashScreen::setDelayForTesting(300ms);
        useTestSettings(m_prefsDir.filePath(QStringLiteral("prefs.ini")));
    }

    void cleanup()
    {
        // Taken down in the reverse order of startApp(): the application refers to the manager and
        // the window, and the manager was given a pointer to the window.
        m_app.reset();
        m_windowManager.reset();
        m_window.reset();
        // A turn of the event loop delivers deferred deletions and queued calls left by this test,
        // so that they do not run in the middle of the next one.
        QTest::qWait(1);
        SplashScreen::setDelayForTesting(0ms);
    }

    void splashHandsOverToHome()
    {
        // Long enough that a loaded machine cannot make the checks below late.
        SplashScreen::setDelayForTesting(1500ms);
        startApp();
        // A backend call that ends takes the application's loading overlay with it.
        m_app->toast().showLoading(QStringLiteral("loading"));
        // The signal is sent by hand, with no request behind it. The overlay is checked with no
        // wait in between, so it has to go while the signal is being delivered.
        Q_EMIT HttpUtils::instance().callFinished();
        QCOMPARE(m_app->toast().kind(), ToastOverlay::Kind::None);
        QCOMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Splash));

        // Becomes null when the splash is deleted, which a check further down waits for; a plain
        // pointer would be left dangling.
        QPointer<QWidget> splash = m_app->navigator().currentWidget();
        QCOMPARE(splash->objectName(), QStringLiteral("splashScreen"));
        QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("splashBrand"))->text(), QStringLiteral("云豆"));
        QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("splashVpn"))->text(), QStringLiteral("VPN"));
        QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("splashText"))->text(),
                 QStringLiteral("正在加载服务器线路信息."));
        // The logo as the 256-pixel one scaled to the 56 pixels shown, pixel
        // for pixel.
        const QImage shownLogo = splash->findChild<QLabel *>(QStringLiteral("splashLogo"))->pixmap().toImage();
        const QImage scaledLogo = QImage(AssetBundle::path(QStringLiteral("yundologo.png")))
                                      .scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Two null images have the same size and no pixels, so largestDifference() would return 0
        // for them and a missing logo file could pass unnoticed.
        QVERIFY(!scaledLogo.isNull());
        const int difference = largestDifference(shownLogo, scaledLogo);
        QVERIFY2(difference <= 1, qPrintable(QString::number(difference)));
        // Read while the splash still exists; it is compared with the theme's face only after the
        // splash has been deleted.
        const QString brandFace = QFontInfo(splash->findChild<QLabel *>(QStringLiteral("splashBrand"))->font()).family();

        // The delay counts from the first showing, not from construction.
        QTest::qWait(1700);
        // 1700 ms have passed with the window hidden, more than the delay of 1500 ms. A delay
        // counted from construction would have run out by now.
        QCOMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Splash));

        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Short against the 1500 ms that began with the showing, so the splash must still be
        // there.
        QTest::qWait(150);
        QCOMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Splash));
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));
        // Home is the only entry: the splash was replaced, not left underneath where a back
        // request could reach it.
        QCOMPARE(m_app->navigator().screens(), QList<Screen>{Screen::Home});
        QTRY_VERIFY(splash.isNull());

        // The overlay stays above the screens that arrived after it.
        m_app->toast().showLoading(QStringLiteral("正在获取线路信息中..."));
        // childAt() returns the topmost visible child at that point, so this fails if a screen
        // that was added later covers the overlay.
        QCOMPARE(m_window->content()->childAt(5, 5), static_cast<QWidget *>(&m_app->toast()));
        // Its text, sized by a style sheet, is drawn in the Chinese face the
        // theme chose, like the splash's brand, not in whatever face the
        // fallback chain reaches first.
        const QString face = QFontInfo(QApplication::font()).family();
        // Checked first, because the two comparisons that follow would also hold if all the texts
        // had fallen back to the same wrong face.
        QVERIFY2(face.contains(QLatin1String("CJK")) || face.contains(QLatin1String("PingFang")), qPrintable(face));
        QCOMPARE(QFontInfo(m_window->findChild<QLabel *>(QStringLiteral("toastLoadingText"))->font()).family(), face);
        QCOMPARE(brandFace, face);
        m_app->toast().dismiss();
    }

    void homeRefusesBackRequests()
    {
        startApp();
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));
        QWidget *home = m_app->navigator().currentWidget();

        // Back requests are tried in three ways: the direct call, which must return false, and the
        // Escape and Back keys. Comparing the widget pointer also catches a home screen that was
        // closed and built anew.
        QVERIFY(!m_app->navigator().back());
        QTest::keyClick(home, Qt::Key_Escape);
        QTest::keyClick(home, Qt::Key_Back);
        QCOMPARE(m_app->navigator().currentWidget(), home);

        // A screen pushed on top goes back to home; home still stays after that.
        m_app->navigator().push(Screen::ServerList);
        QTest::keyClick(m_app->navigator().currentWidget(), Qt::Key_Escape);
        // The same widget as before the push: home is kept alive below the pushed screen and not
        // created again.
        QCOMPARE(m_app->navigator().currentWidget(), home);
        QVERIFY(!m_app->navigator().back());
        QCOMPARE(m_app->navigator().screens(), QList<Screen>{Screen::Home});
    }

    void adminOptionOpensTheConsoleOverHome()
    {
        // Stored before the start, so that the home screen that follows the splash already finds a
        // signed-in user.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QStringLiteral("token-1")));
        startApp();
        // Asked for while the splash is up. The request has to be kept until home arrives, hence
        // the check below that the splash is still the current screen.
        m_app->openOverHome(Screen::Admin);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Splash));
        // The list runs from the bottom screen to the top one. The extra parentheses keep the
        // preprocessor from splitting the macro's argument at the comma inside the braces.
        QTRY_COMPARE(m_app->navigator().screens(), (QList<Screen>{Screen::Home, Screen::Admin}));
        QCOMPARE(m_app->navigator().currentWidget()->objectName(), QStringLiteral("adminPage"));

        // Leaving the console shows the home screen, and nothing opens it again.
        QVERIFY(m_app->navigator().back());
        // A second home screen arrives with the token still stored. The request was used up by the
        // first one, so the console must not open again.
        m_app->navigator().replace(Screen::Home);
        QTest::qWait(100);
        QCOMPARE(m_app->navigator().screens(), QList<Screen>{Screen::Home});
    }

    void adminOptionWaitsForTheSignIn()
    {
        // Ensures that no token stored by an earlier test lets the console open at once.
        QCoro::waitFor(AppCommon::removeStorage());
        startApp();
        m_app->openOverHome(Screen::Admin);
        m_window->show();
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));
        // That nothing happens cannot be polled for, so a fixed wait gives a wrongly opened
        // console time to show up.
        QTest::qWait(100);
        QCOMPARE(m_app->navigator().screens(), QList<Screen>{Screen::Home});

        // The sign-in stores the token and hands over to a new home screen.
        m_app->navigator().replace(Screen::Login);
        // The token is stored before home replaces the login screen, so the new home screen finds
        // it and the waiting request is carried out.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QStringLiteral("token-2")));
        m_app->navigator().replace(Screen::Home);
        QTRY_COMPARE(m_app->navigator().screens(), (QList<Screen>{Screen::Home, Screen::Admin}));
    }

    void helpNamesTheAdminOption()
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the client start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(YUNDO_CLIENT), {QStringLiteral("--help")});
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitCode(), 0);
        QVERIFY(client.readAllStandardOutput().contains("--admin"));
    }

    void windowSetUpFixesTheWindow()
    {
        startApp();
        // No test code shows the window here; that it is visible below is the work of
        // windowSetUp() itself.
        QCoro::waitFor(windowSetUp(*m_windowManager));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("云豆VPN_") + BuildConfig::kAppVersion);
        // The line above follows the version constant, this one pins the text. A new version
        // number therefore needs a change here too.
        QCOMPARE(m_window->windowTitle(), QStringLiteral("云豆VPN_1.0.3"));
        QVERIFY(m_window->isVisible());
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
        QCOMPARE(m_window->size(), MainWindow::kSize);
        QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(m_window->windowFlags() & Qt::NoDropShadowWindowHint));
    }

    void logoBarColoursByState_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("title");
        QTest::addColumn<QColor>("button");

        const QColor yellow = QColor::fromRgba(kYellowColor);
        const QColor gray = QColor::fromRgba(kGrayColor);
        // The grabbed picture holds colours after blending, so the translucent black is blended
        // with the yellow here as well. fromRgba() is needed because the plain QColor constructor
        // for a QRgb drops the alpha.
        QTest::newRow("connected: dark grey title, 40% black buttons on yellow")
            << true << yellow << gray << over(QColor::fromRgba(0x66000000), yellow);
        QTest::newRow("disconnected: white title, dark surface buttons on grey")
            << false << gray << QColor(Qt::white) << QColor::fromRgba(kDarkSurfaceColor);
    }

    void logoBarColoursByState()
    {
        QFETCH(bool, connected);
        QFETCH(QColor, background);
        QFETCH(QColor, title);
        QFETCH(QColor, button);
        startApp();

        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, background);
        page.setPalette(palette);
        // The page owns the bar and is local to this test, so the bar is gone before cleanup()
        // destroys the application whose services it was given.
        auto *bar = new LogoBar(connected, m_app->services(), &page);
        page.resize(400, 80);
        bar->resize(400, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        auto *titleLabel = bar->findChild<QLabel *>(QStringLiteral("logoBarTitle"));
        QCOMPARE(titleLabel->text(), QStringLiteral("云豆VPN"));
        // The title's colour is taken from the palette, since the pixels of smoothed glyphs are
        // mixed with the background.
        QCOMPARE(titleLabel->palette().color(QPalette::WindowText), title);
        QCOMPARE(titleLabel->font().weight(), QFont::Black);

        const QImage picture = page.grab().toImage();
        // The picture is measured in device pixels, the widgets in logical ones. With a ratio of 2
        // the point (20, 30) is found at (40, 60).
        const qreal ratio = picture.devicePixelRatio();
        for (const char *name : {"logoBarHomeButton", "logoBarLogoutButton"}) {
            auto *pushButton = bar->findChild<QPushButton *>(QString::fromLatin1(name));
            QVERIFY(pushButton);
            // Four pixels in from the left edge at half height: inside the button, but on its fill
            // and not on its text.
            const QPoint inside = pushButton->mapTo(&page, QPoint(4, pushButton->height() / 2));
            const QColor drawn = picture.pixelColor(inside * ratio);
            QVERIFY2(near(drawn, button), qPrintable(QStringLiteral("%1: drawn %2, expected %3")
                                                         .arg(name, drawn.name(), button.name())));
        }
        QCOMPARE(bar->findChild<QPushButton *>(QStringLiteral("logoBarHomeButton"))->text(), QStringLiteral(" 首页"));
        QCOMPARE(bar->findChild<QPushButton *>(QStringLiteral("logoBarLogoutButton"))->text(), QStringLiteral("退出"));
    }

    void logoBarHomeOpensTheWebsite()
    {
        startApp();
        RecordingOpener opener;
        const AppServices &real = m_app->services();
        // The running application's services with only the opener exchanged. The values are
        // matched by position, so a change to the members of AppServices or their order has to be
        // followed here.
        const AppServices services{real.toast, real.navigator, real.windowManager, real.tray, real.dialogs, opener, real.loginItem};
        LogoBar bar(false, services);
        bar.findChild<QPushButton *>(QStringLiteral("logoBarHomeButton"))->click();
        // The whole list is compared, so a click that opened the address twice would fail too.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(BuildConfig::kWebsiteUrl)});
    }

    void logoutAsksThenRemovesOnlyTheToken()
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QStringLiteral("token-1")));
        // The line and the region are stored only to show that logging out leaves them alone.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, QStringLiteral("A-B")));
        startApp();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Goes to home directly, without waiting for the splash delay.
        m_app->navigator().replace(Screen::Home);
        QPointer<QWidget> home = m_app->navigator().currentWidget();
        // A bar of the test's own, placed on the home screen and deleted with it. Neither it nor
        // its button may be used once home has been replaced.
        auto *bar = new LogoBar(false, m_app->services(), home);
        auto *logout = bar->findChild<QPushButton *>(QStringLiteral("logoBarLogoutButton"));

        // "取消": nothing changes.
        logout->click();
        // Looked up as soon as click() returns, so the dialog has to open without blocking. One
        // that ran its own event loop inside the click would hold the test up here.
        QDialog *dialog = visibleDialog(QStringLiteral("confirmDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                 QStringLiteral("确认退出登录账号吗？"));
        dialog->findChild<QPushButton *>(QStringLiteral("dialogCancelButton"))->click();
        QTRY_VERIFY(!visibleDialog(QStringLiteral("confirmDialog")));
        // Gives the code that waits for the dialog's answer time to run, so that a logout carried
        // out in spite of the refusal would be seen.
        QTest::qWait(20);
        QCOMPARE(stored(StorageKeys::kUserToken), std::optional<QString>(QStringLiteral("token-1")));
        QCOMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Home));

        // "确定": the token goes, the chosen line stays, the login screen replaces home.
        logout->click();
        // Looked up anew: the pointer from the first round belongs to a dialog that has been
        // closed.
        dialog = visibleDialog(QStringLiteral("confirmDialog"));
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("dialogOkButton"))->click();
        QTRY_COMPARE(m_app->navigator().currentScreen(), std::optional<Screen>(Screen::Login));
        QCOMPARE(m_app->navigator().screens(), QList<Screen>{Screen::Login});
        QTRY_VERIFY(home.isNull());
        // Polled, because the removal may still be under way when the login screen appears.
        QTRY_COMPARE(stored(StorageKeys::kUserToken), std::optional<QString>());
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>(QStringLiteral("7")));
        QCOMPARE(stored(StorageKeys::kDefRegion), std::optional<QString>(QStringLiteral("A-B")));
    }

    // --- the end of the process --------------------------------------------

    void shutdownStepsRunTogetherWithinTheLimit()
    {
        ShutdownSteps steps;
        QObject owner;
        QStringList done;
        // Added first but finished last, so the order of the results tells whether the steps run
        // side by side.
        steps.add(&owner, [&done]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(100ms);
            done << QStringLiteral("slow");
        });
        steps.add(&owner, [&done]() -> QCoro::Task<> {
            done << QStringLiteral("quick");
            co_return;
        });
        {
            // The owner is destroyed at the end of this block, and its step must go with it.
            QObject gone;
            steps.add(&gone, [&done]() -> QCoro::Task<> {
                done << QStringLiteral("withdrawn");
                co_return;
            });
        }
        const int removed = steps.add(&owner, [&done]() -> QCoro::Task<> {
            done << QStringLiteral("removed");
            co_return;
        });
        steps.remove(removed);
        // Four steps were added; one went with its owner and one was removed by its number, which
        // leaves two.
        QCOMPARE(steps.count(), 2);

        QCoro::waitFor(steps.runAll(5s));
        // Run one after the other, the steps would give "slow" before "quick". The quick one can
        // only come first if it starts during the slow one's 100 ms.
        QCOMPARE(done, (QStringList{"quick", "slow"}));

        // Each step runs once.
        QCoro::waitFor(steps.runAll(5s));
        QCOMPARE(done.size(), 2);
    }

    void shutdownDoesNotWaitPastTheLimit()
    {
        ShutdownSteps steps;
        QObject owner;
        bool finished = false;
        steps.add(&owner, [&finished]() -> QCoro::Task<> {
            // Far longer than the limit of 200 ms, so runAll() has to return while this step is
            // still asleep.
            co_await QCoro::sleepFor(3s);
            finished = true;
        });
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(steps.runAll(200ms));
        QVERIFY(!finished);
        // Well above the limit, to allow for a loaded machine, yet below the 3 s that waiting for
        // the step would take.
        QVERIFY2(timer.elapsed() < 2500, "runAll waited for a step beyond its limit");
    }

    void terminationSignalsReachTheEventLoop()
    {
        QList<int> received;
        // Must succeed before the signals are raised: by default each of the three would end the
        // test process.
        QVERIFY(QuitSignals::install([&received](int signal) { received << signal; }));
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::raise(signal);
        // Polling runs the event loop, through which the handler gets the signals. They must
        // arrive once each and in the order raised.
        QTRY_COMPARE(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
    }

    void clientEndsInOrderOnSigterm()
    {
        // On the home screen closing is prevented (the window only hides);
        // a termination signal must end the process all the same.
        // Folders of its own, the runtime folder too: a client running beside
        // it would otherwise take this one's start for a second launch.
        QTemporaryDir home;
        // Declared after the folder, so it is destroyed first: a client still running after a
        // failed check is killed before its folders are removed.
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_STATE_HOME", "state"},
                                                std::pair{"XDG_RUNTIME_DIR", "run"}, std::pair{"TMPDIR", "tmp"}}) {
            const QString path = home.filePath(QLatin1String(folder));
            QVERIFY(QDir().mkpath(path));
            // Access for the owner alone, as the XDG rules demand of a runtime folder.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            env.insert(QLatin1String(variable), path);
        }
        client.setProcessEnvironment(env);
        tieToTestProcess(client);
        client.start(QStringLiteral(YUNDO_CLIENT), {});
        QVERIFY(client.waitForStarted());
        // The home state's first tray rebuild logs this line once the home screen is up.
        QByteArray console;
        // The output is collected across reads because the line may arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((console += client.readAllStandardError()).contains("CCCccccccccc>>>>>>>"), 30000);
        QCOMPARE(client.state(), QProcess::Running);
        client.terminate(); // SIGTERM
        QVERIFY(client.waitForFinished(10000));
        // A process that SIGTERM had killed outright would be reported as CrashExit. A normal exit
        // with code 0 shows that the client caught the signal and finished by itself.
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }
};

// Creates the QApplication that the widgets need before any test runs.
QTEST_MAIN(TestShellApp)
#include "tst_shell_app.moc"
