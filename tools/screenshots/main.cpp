// Takes the pictures of README from the client itself: the real application
// object against a running backend, driven by accessible names the way a
// screen reader drives it, each screen saved as a small PNG.
//
//   yundo-screenshots OUTDIR < credentials
//
// Standard input holds the demo user's e-mail address and password, one per
// line. The system proxy is set through the networksetup stand-in on PATH
// (YUNDO_SYSTEM_PROXY=networksetup, as scripts/screenshots starts it).
#include "Accessibility.h"

#include "MainWindow.h"
#include "MyApp.h"
#include "WindowSetUp.h"
#include "widgets/BottomSheet.h"
#include "widgets/Navigator.h"
#include "platform/WindowManager.h"
#include "screens/SplashScreen.h"
#include "utils/http/EndpointSelection.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImageWriter>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(what));
    std::exit(1);
}

void waitFor(const std::function<bool()> &condition, const QString &what, int timeoutMs = 15000)
{
    if (!QTest::qWaitFor(condition, timeoutMs))
        fail(QStringLiteral("gave up waiting for %1").arg(what));
}

class Walk
{
public:
    Walk(MainWindow &window, MyApp &app, QString outDir)
        : m_window(window)
        , m_app(app)
        , m_outDir(std::move(outDir))
    {
    }

    QWidget *find(const QString &name) const
    {
        QAccessibleInterface *element = Accessibility::find(&m_window, name);
        return element ? qobject_cast<QWidget *>(element->object()) : nullptr;
    }

    void waitForName(const QString &name) { waitFor([&] { return find(name) != nullptr; }, name); }

    void press(const QString &name)
    {
        waitForName(name);
        if (!Accessibility::press(&m_window, name))
            fail(QStringLiteral("could not press %1").arg(name));
    }

    void type(const QString &name, const QString &text)
    {
        waitForName(name);
        if (!Accessibility::type(&m_window, name, text))
            fail(QStringLiteral("could not type into %1").arg(name));
    }

    void waitForScreen(Screen screen, const QString &what)
    {
        waitFor([&] { return m_app.navigator().currentScreen() == std::optional<Screen>(screen); }, what);
    }

    // Lets animations and replies settle, then saves the window at three
    // quarters of its size.
    void save(const QString &file)
    {
        QTest::qWait(900);

        const QImage image = m_window.grab().toImage().scaledToWidth(m_window.width() * 3 / 4, Qt::SmoothTransformation);
        QImageWriter writer(QDir(m_outDir).filePath(file), "png");
        writer.setQuality(0); // the strongest compression
        if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
            fail(QStringLiteral("cannot write %1: %2").arg(file, writer.errorString()));
        std::printf("screenshots: %s\n", qPrintable(writer.fileName()));
    }

private:
    MainWindow &m_window;
    MyApp &m_app;
    QString m_outDir;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2)
        fail(QStringLiteral("usage: yundo-screenshots OUTDIR < credentials"));
    const QString outDir = arguments.at(1);
    if (!QDir().mkpath(outDir))
        fail(QStringLiteral("cannot create %1").arg(outDir));
    QTextStream input(stdin);
    const QString email = input.readLine().trimmed();
    const QString password = input.readLine().trimmed();
    if (email.isEmpty() || password.isEmpty())
        fail(QStringLiteral("no credentials on standard input"));

    SplashScreen::setDelayForTesting(500ms);
    MyApp::applyTheme();
    MainWindow window;
    WindowManager windowManager(&window);
    windowManager.waitUntilReadyToShow([&windowManager] { return windowSetUp(windowManager); });
    initBaseUrl();
    MyApp app(window, windowManager);
    app.start();
    Walk walk(window, app, outDir);
    // The pointer stays off the window: no control shows as hovered.
    QCursor::setPos(window.geometry().bottomRight() + QPoint(200, 200));

    // Nobody signed in yet: the home screen says so and leads to the login.
    walk.waitForScreen(Screen::Home, QStringLiteral("the home screen"));
    walk.press(QStringLiteral("确定"));
    walk.waitForScreen(Screen::Login, QStringLiteral("the login screen"));
    walk.save(QStringLiteral("login.png"));

    walk.type(QStringLiteral("用户名"), email);
    walk.type(QStringLiteral("密码"), password);
    walk.press(QStringLiteral("登录"));
    walk.waitForScreen(Screen::Home, QStringLiteral("the home screen after signing in"));
    walk.waitForName(QStringLiteral("查看所有加速节点"));
    walk.waitForName(QStringLiteral("充值"));
    walk.save(QStringLiteral("home.png"));

    walk.press(QStringLiteral("查看所有加速节点"));
    walk.waitForScreen(Screen::ServerList, QStringLiteral("the line list"));
    walk.waitForName(QStringLiteral("选择"));
    walk.save(QStringLiteral("lines.png"));
    walk.press(QStringLiteral("选择"));
    walk.waitForScreen(Screen::Home, QStringLiteral("the home screen after choosing a line"));

    walk.press(QStringLiteral("开启加速"));
    walk.waitForName(QStringLiteral("关闭加速"));
    // The in-use card with the core's first numbers under the line.
    waitFor([&window] { return window.findChild<QWidget *>(QStringLiteral("connectionSpeed"))
                               && window.findChild<QWidget *>(QStringLiteral("connectionSpeed"))->isVisible(); },
            QStringLiteral("the live speed"));
    walk.save(QStringLiteral("home-connected.png"));
    walk.press(QStringLiteral("关闭加速"));
    walk.waitForName(QStringLiteral("开启加速"));

    walk.press(QStringLiteral("充值"));
    waitFor([&] { return BottomSheet::openIn(&window) != nullptr; }, QStringLiteral("the packages sheet"));
    QTest::qWait(BottomSheet::kSlideMs);
    walk.save(QStringLiteral("packages.png"));
    walk.press(QStringLiteral("关闭"));
    waitFor([&] { return BottomSheet::openIn(&window) == nullptr; }, QStringLiteral("the sheet to close"));

    app.navigator().push(Screen::Admin);
    walk.waitForScreen(Screen::Admin, QStringLiteral("the administrator console"));
    walk.save(QStringLiteral("admin.png"));
    return 0;
}
