#pragma once

#include "entity/LineRecord.h"
#include "entity/ProxyMode.h"
#include "home/AutoStart.h"
#include "home/TrayMenuHandler.h"
#include "home/VersionCheck.h"
#include "platform/AppServices.h"
#include "platform/ITray.h"
#include "platform/IWindowManager.h"
#include "tunnel/TrafficMeter.h"
#include "tunnel/Tunnel.h"
#include "utils/EventBus.h"

#include <QList>
#include <QObject>
#include <QCoroTask>

#include <memory>
#include <optional>

class ShutdownSteps;

// The connection controller: owns the connection for as long as the home
// screen exists. It connects (configuration from the backend, then the
// tunnel opened), disconnects, keeps the tray menu in step and keeps the
// window alive in the background when it is closed. How a connection is
// opened and taken down is the tunnel's; what the user sees is the
// controller's.
class MyHomePageState : public QObject, public IWindowListener, public ITrayListener
{
    Q_OBJECT

public:
    MyHomePageState(AppServices services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
                    QObject *parent = nullptr);
    // The removal hook: listeners and subscriptions end here. A connection
    // still up is taken down (proxy cleared, core stopped) by the tunnel on
    // its own.
    ~MyHomePageState() override;

    // The creation hook: tray, listeners, close prevention, update check, events.
    void initState();

    bool isConnected() const { return m_isConnected; }
    ProxyMode v2rayType() const { return m_v2rayType; }
    // The live numbers of the connection up (time, and rates where the core
    // reports them); running only while connected.
    TrafficMeter &trafficMeter() { return m_trafficMeter; }
    // The lines of the tray's "选择线路" submenu, fetched once and kept.
    const QList<LineRecord> &lineMenuItems() const { return m_lineMenuItems; }

    QCoro::Task<> pressBtn();
    QCoro::Task<> getV2rayInfoAndOpen();
    QCoro::Task<> getV2rayConfig(QString lineId, ProxyMode mode);
    QCoro::Task<> closeVpn();
    QCoro::Task<> selectV2rayTypeOptions();
    QCoro::Task<> startMenu();
    QCoro::Task<QList<TrayMenuItem>> getMenuList();
    // The tray's mode entries: the mode changes while connected too.
    void setV2rayType(ProxyMode type);
    // The tray's "更新线路": the line entries fetched again.
    QCoro::Task<> reloadLines();
    // The tray's "清除系统代理": a connection is closed; otherwise the system
    // proxy is cleared and reset.
    QCoro::Task<> clearSystemProxy();

    // Runs the disconnect sequence when connected and waits for everything
    // it left running; for an orderly end of the process. The first call
    // records whether the session ended accelerating.
    QCoro::Task<> shutDown();

    // Window and tray listeners.
    void onWindowClose() override;
    void onTrayMenuItemClick(const TrayMenuItem &item) override;
    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;

Q_SIGNALS:
    // The screen draws itself again from isConnected and v2rayType.
    void stateChanged();

private:
    QCoro::Task<> _init();
    // The tunnel opened with the configuration, and the outcome shown.
    QCoro::Task<> connectTunnel(QString config);
    QCoro::Task<> tunnelFailed(QString message);
    QCoro::Task<> recordSessionEnd();
    // Started at login after a session that ended accelerating: switches
    // acceleration on again with the stored line and mode.
    QCoro::Task<> resumeAfterStartAtLogin();
    void setConnected(bool connected);
    void showTrafficInTray();
    // A connect is still under way, or a disconnect still stopping the core
    // (whose stop would hit a new core).
    bool isBusy() const { return m_connecting || m_tunnel->isClosing(); }

    AppServices m_services;
    std::unique_ptr<Tunnel> m_tunnel;
    ShutdownSteps &m_shutdownSteps;
    VersionCheck m_versionCheck;
    AutoStart m_autoStart;
    TrayMenuHandler m_trayMenuHandler;
    TrafficMeter m_trafficMeter;
    QString m_trayTraffic; // what the tray's tooltip was last given
    EventSubscription m_menuStartSubscription;
    EventSubscription m_sessionEndingSubscription;
    QList<LineRecord> m_lineMenuItems;
    std::optional<QString> m_menuLineId; // the stored line the menu was last built with
    bool m_isConnected = false;
    ProxyMode m_v2rayType = ProxyMode::Smart;
    bool m_connecting = false;
    bool m_listening = false;
    bool m_sessionEndRecorded = false;
};
