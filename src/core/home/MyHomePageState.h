#pragma once

#include "entity/LineRecord.h"
#include "entity/ProxyMode.h"
#include "platform/AppServices.h"
#include "platform/ITray.h"
#include "platform/IWindowManager.h"
#include "tunnel/TunnelJournal.h"
#include "utils/EventBus.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <memory>

class ISystemProxyReset;
class SystemProxyService;
class V2RayCore;

// The tunnel pieces a controller works with: the proxy core, the system SOCKS
// proxy service and the system proxy reset.
struct TunnelParts {
    TunnelParts();
    TunnelParts(TunnelParts &&) noexcept;
    TunnelParts &operator=(TunnelParts &&) noexcept;
    ~TunnelParts();

    std::unique_ptr<V2RayCore> core;
    std::unique_ptr<SystemProxyService> systemProxyService;
    std::unique_ptr<ISystemProxyReset> proxyCleaner;

    static TunnelParts createDefault();
};

// The connection controller: owns the connection for as long as the home
// screen exists. It connects (configuration from the backend, core started,
// system proxy pointed at it), disconnects, keeps the tray menu in step and
// keeps the window alive in the background when it is closed.
class MyHomePageState : public QObject, public IWindowListener, public ITrayListener
{
    Q_OBJECT

public:
    MyHomePageState(AppServices services, TunnelParts tunnel, QObject *parent = nullptr);
    // The removal hook: listeners and subscriptions end here. A connection
    // still up is torn down (proxy cleared, core stopped) in the background.
    ~MyHomePageState() override;

    // The creation hook: tray, listeners, close prevention, update check, events.
    void initState();

    bool isConnected() const { return m_isConnected; }
    ProxyMode v2rayType() const { return m_v2rayType; }
    // The lines of the tray's "选择线路" submenu, fetched once and kept.
    const QList<LineRecord> &lineMenuItems() const { return m_lineMenuItems; }
    bool isBusy() const { return m_connecting || m_disconnecting > 0; }

    QCoro::Task<> pressBtn();
    QCoro::Task<> getV2rayInfoAndOpen();
    QCoro::Task<> getV2rayConfig(QString lineId, ProxyMode mode);
    QCoro::Task<> enableSockProxy();
    QCoro::Task<> closeVpn();
    QCoro::Task<> selectV2rayTypeOptions();
    QCoro::Task<> checkVersion();
    QCoro::Task<> startMenu();
    QCoro::Task<QList<TrayMenuItem>> getMenuList();

    // Runs the disconnect sequence when connected; for an orderly end of the process.
    QCoro::Task<> shutDown();

    // Window and tray listeners.
    void onWindowClose() override;
    void onTrayMenuItemClick(const TrayMenuItem &item) override;
    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;

Q_SIGNALS:
    // The screen draws itself again from isConnected and v2rayType.
    void stateChanged();
    // A disconnect sequence has come to its end.
    void disconnectFinished();

private:
    QCoro::Task<> _init();
    QCoro::Task<> handleMenuClick(TrayMenuItem item);
    QCoro::Task<> switchLine(LineRecord line);
    QCoro::Task<> reloadLines();
    QCoro::Task<> clearSystemProxy();
    QCoro::Task<> connectSucceeded(QString config);
    void writeJournal();
    QCoro::Task<> tunnelFailed(QString message);
    void setConnected(bool connected);
    void setV2rayType(ProxyMode type);

    AppServices m_services;
    TunnelParts m_tunnel;
    EventSubscription m_menuStartSubscription;
    QList<LineRecord> m_lineMenuItems;
    std::optional<QString> m_menuLineId; // the stored line the menu was last built with
    bool m_isConnected = false;
    ProxyMode m_v2rayType = ProxyMode::Smart;
    bool m_connecting = false;
    int m_disconnecting = 0;
    quint64 m_connection = 0; // counts successful connects, to tell stale results apart
    bool m_listening = false;
    TunnelRecord m_journal; // what the running connection has changed
};
