#pragma once

#include "Routes.h"
#include "base/ShutdownSteps.h"
#include "platform/AppServices.h"
#include "platform/INavigator.h"
#include "login/MachineDeviceId.h"
#include "widgets/Dialogs.h"
#include "platform/UrlOpener.h"
#include "utils/LoginItem.h"

#include <QObject>
#include <QString>
#include <QCoroTask>

#include <memory>

class MainWindow;
class Navigator;
class ToastOverlay;
class TrayIcon;
class WindowManager;

// The application object: title and theme, the toast overlay over every
// screen, the route table, and the splash screen as the first screen. It
// owns the platform facilities handed to screens and controllers.
class MyApp : public QObject
{
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("云豆加速器");

    // shutdownSteps: where the home screen's controller registers the work
    // that must finish before the process ends. makeTunnel: the tunnel of
    // each home screen (empty: the platform's, unwatched).
    MyApp(MainWindow &window, WindowManager &windowManager, ShutdownSteps &shutdownSteps = ShutdownSteps::instance(),
          TunnelFactory makeTunnel = {}, QObject *parent = nullptr);
    ~MyApp() override;

    // Lets every backend call that ends take the loading overlay with it,
    // registers the routes and shows the splash.
    void start();

    // Pushes the screen over the home screen once, when a home screen is
    // shown with someone signed in: right after the splash, or after the
    // sign-in that follows it.
    void openOverHome(Screen screen);

    const AppServices &services() const { return m_services; }
    Navigator &navigator() const { return *m_navigator; }
    ToastOverlay &toast() const { return *m_toast; }
    TrayIcon &tray() const { return *m_tray; }
    LoginItem &loginItem() { return m_loginItem; }

    // The yellow theme on the application's palette and fonts. Called before
    // the first widget is made: a widget with a style sheet settles its
    // font when the sheet is set, with the application font of that moment.
    static void applyTheme();
    // The feedback route between the HTTP client and the overlay: every call
    // that ends takes the loading overlay (only) with it, and "取消" on the
    // overlay abandons the calls it waits for.
    static void layFeedbackRoute(ToastOverlay *toast);

private:
    QCoro::Task<> pushOverSignedInHome(Screen screen, std::shared_ptr<QMetaObject::Connection> connection);

    MainWindow &m_window;
    ToastOverlay *m_toast;
    Navigator *m_navigator;
    TrayIcon *m_tray;
    Dialogs m_dialogs;
    UrlOpener m_urlOpener;
    MachineDeviceId m_deviceId;
    LoginItem m_loginItem;
    ShutdownSteps &m_shutdownSteps;
    TunnelFactory m_makeTunnel;
    AppServices m_services;
};
