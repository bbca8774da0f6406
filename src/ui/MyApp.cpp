#include "MyApp.h"

#include "MainWindow.h"
#include "Routes.h"
#include "widgets/KeyboardNavigation.h"
#include "widgets/Navigator.h"
#include "widgets/ToastOverlay.h"
#include "platform/TrayIcon.h"
#include "platform/WindowManager.h"
#include "tunnel/Tunnel.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/HttpUtils.h"
#include "widgets/Colors.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QPointer>
#include <QStyle>

#include <memory>

MyApp::MyApp(MainWindow &window, WindowManager &windowManager, ShutdownSteps &shutdownSteps,
             TunnelFactory makeTunnel, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_toast(new ToastOverlay(window.content()))
    , m_navigator(new Navigator(window.screens(), this))
    , m_tray(new TrayIcon(this))
    , m_dialogs(&window)
    , m_shutdownSteps(shutdownSteps)
    , m_makeTunnel(makeTunnel ? std::move(makeTunnel) : [&shutdownSteps] { return Tunnel::createDefault(shutdownSteps); })
    , m_services{*m_toast, *m_navigator, windowManager, *m_tray, m_dialogs, m_urlOpener, m_loginItem}
{
}

MyApp::~MyApp()
{
    // The screens first, while the facilities they hold on to still exist.
    delete m_navigator;
}

void MyApp::start()
{
    QGuiApplication::setApplicationName(kTitle);
    KeyboardNavigation::install();
    layFeedbackRoute(m_toast);
    registerRoutes(*m_navigator, m_services, m_deviceId, m_shutdownSteps, m_makeTunnel);
    m_navigator->installBackShortcuts(&m_window);
    m_navigator->push(Screen::Splash);
}

void MyApp::layFeedbackRoute(ToastOverlay *toast)
{
    // A toast shown meanwhile runs its time: only the loading overlay goes.
    connect(&HttpUtils::instance(), &HttpUtils::callFinished, toast, &ToastOverlay::dismissLoading);
    connect(toast, &ToastOverlay::cancelRequested, &HttpUtils::instance(), &HttpUtils::abandonCalls);
}

void MyApp::openOverHome(Screen screen)
{
    // Queued: the push waits until the navigator has finished showing the home screen.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        m_navigator, &Navigator::currentScreenChanged, this,
        [this, screen, connection](Screen shown) {
            if (shown == Screen::Home)
                pushOverSignedInHome(screen, connection);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> MyApp::pushOverSignedInHome(Screen screen, std::shared_ptr<QMetaObject::Connection> connection)
{
    // Without a login the home screen hands over to the login screen, and
    // the screen waits for the home screen that follows the sign-in.
    const QPointer<MyApp> self(this);
    const bool signedIn = (co_await AppCommon::getStorage(StorageKeys::kUserToken)).has_value();
    if (!self || !signedIn || !*connection || m_navigator->currentScreen() != Screen::Home)
        co_return;
    disconnect(*connection);
    *connection = {};
    m_navigator->push(screen);
}

void MyApp::applyTheme()
{
    // One theme whatever the system's light or dark mode.
    QPalette palette = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    const QColor yellow = Colors::yellow();
    palette.setColor(QPalette::Highlight, yellow);
    palette.setColor(QPalette::HighlightedText, Colors::gray());
    palette.setColor(QPalette::Link, yellow.darker(130));
    palette.setColor(QPalette::LinkVisited, yellow.darker(150));
    QApplication::setPalette(palette);

    // The first Chinese face installed leads the list, so that fonts made
    // from the application's (brand titles, style sheets) name a face that
    // exists. Naming a missing one first would send every Chinese character
    // down the fallback chain, which loads the CJK collection's Japanese
    // faces beside the Chinese ones.
    QFont font = QApplication::font();
    QStringList families;
    for (const QString &family : {QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC")}) {
        if (QFontDatabase::hasFamily(family)) {
            families << family;
            break;
        }
    }
    families << font.family();
    font.setFamilies(families);
    QApplication::setFont(font);
}
