#pragma once

#include "entity/ProxyMode.h"
#include "home/AutoStart.h"
#include "home/Connection.h"
#include "home/VersionCheck.h"
#include "platform/AppServices.h"
#include "platform/IWindowManager.h"
#include "tray/TrayMenu.h"
#include "tunnel/TrafficMeter.h"
#include "tunnel/Tunnel.h"

#include <QObject>
#include <QCoroTask>

#include <memory>

class ShutdownSteps;

// The home screen's controller: the connection as the screen shows it (on or
// off, the mode, the power button, the mode selector) and the window kept
// alive in the background when it is closed. It owns the pieces that live as
// long as the home screen: the connection, the tray menu that shows and
// switches it too, the version check and the start with the session.
class MyHomePageState : public QObject, public IWindowListener
{
    Q_OBJECT

public:
    MyHomePageState(AppServices services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
                    QObject *parent = nullptr);
    // The removal hook: listeners and subscriptions end here. A connection
    // still up is taken down (proxy cleared, core stopped) by the tunnel on
    // its own, and the tray, which stays, shows it gone.
    ~MyHomePageState() override;

    // The creation hook: tray, listeners, close prevention, update check, events.
    void initState();

    bool isConnected() const { return m_connection.isConnected(); }
    ProxyMode v2rayType() const { return m_connection.v2rayType(); }
    // The live numbers of the connection up (time, and rates where the core
    // reports them); running only while connected.
    TrafficMeter &trafficMeter() { return m_connection.trafficMeter(); }
    Connection &connection() { return m_connection; }
    TrayMenu &trayMenu() { return m_trayMenu; }

    // The power button: disconnects when connected, connects otherwise.
    QCoro::Task<> pressBtn();
    // The mode selector: asks for the mode; refused while connected.
    QCoro::Task<> selectV2rayTypeOptions();

    void onWindowClose() override;

Q_SIGNALS:
    // The screen draws itself again from isConnected and v2rayType.
    void stateChanged();

private:
    QCoro::Task<> _init();

    AppServices m_services;
    VersionCheck m_versionCheck;
    AutoStart m_autoStart;
    // Declared before the tray menu, which goes first and reads it as it goes.
    Connection m_connection;
    TrayMenu m_trayMenu;
    bool m_listening = false;
};
