#pragma once

#include "entity/ProxyMode.h"
#include "platform/AppServices.h"
#include "tunnel/TrafficMeter.h"
#include "tunnel/Tunnel.h"
#include "utils/EventBus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class AutoStart;
class ShutdownSteps;

// The connection as the user knows it, one for the home screen and the tray
// alike: whether acceleration is on, in which mode, and the steps that switch
// it (the line's configuration from the backend, then the tunnel opened; the
// disconnect), each with its toasts. How a connection is opened and taken
// down is the tunnel's; when, and what the user is told, is decided here.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(AppServices services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
               AutoStart &autoStart, QObject *parent = nullptr);
    // A connection still up is taken down (proxy cleared, core stopped) by
    // the tunnel on its own.
    ~Connection() override;

    // Hooks the connection to the end of the desktop session and of the
    // process, and switches acceleration on again when a start at login
    // follows a session that ended accelerating.
    void start();

    bool isConnected() const { return m_isConnected; }
    ProxyMode v2rayType() const { return m_v2rayType; }
    // Going away now would leave the tunnel a connection to take down (one
    // up, or one still closing) while the process goes on.
    bool leavesTeardown() const;
    // The live numbers of the connection up (time, and rates where the core
    // reports them); running only while connected.
    TrafficMeter &trafficMeter() { return m_trafficMeter; }

    // The mode changes while connected too; the next connect uses it.
    void setV2rayType(ProxyMode type);
    // Connects with the stored line in the current mode; a connect already
    // under way makes this do nothing.
    QCoro::Task<> getV2rayInfoAndOpen();
    QCoro::Task<> closeVpn();
    // A connection is closed; otherwise the system proxy is cleared and reset.
    QCoro::Task<> clearSystemProxy();
    // Runs the disconnect sequence when connected and waits for everything
    // it left running; for an orderly end of the process. The first call
    // records whether the session ended accelerating.
    QCoro::Task<> shutDown();

Q_SIGNALS:
    // isConnected or v2rayType changed.
    void stateChanged();
    // A step of a connect or a disconnect has run (the configuration asked
    // for, the tunnel opened, the disconnect begun): whatever shows the
    // connection outside the window draws it again.
    void progressed();

private:
    // The line's configuration in this mode from the backend, then the tunnel.
    QCoro::Task<> getV2rayConfig(QString lineId, ProxyMode mode);
    // The tunnel opened with the configuration, and the outcome shown.
    QCoro::Task<> connectTunnel(QString config);
    QCoro::Task<> tunnelFailed(QString message);
    QCoro::Task<> recordSessionEnd();
    // Started at login after a session that ended accelerating: switches
    // acceleration on again with the stored line and mode.
    QCoro::Task<> resumeAfterStartAtLogin();
    void setConnected(bool connected);
    // A connect is still under way, or a disconnect still stopping the core
    // (whose stop would hit a new core).
    bool isBusy() const { return m_connecting || m_tunnel->isClosing(); }

    AppServices m_services;
    std::unique_ptr<Tunnel> m_tunnel;
    ShutdownSteps &m_shutdownSteps;
    AutoStart &m_autoStart;
    TrafficMeter m_trafficMeter;
    EventSubscription m_sessionEndingSubscription;
    bool m_isConnected = false;
    ProxyMode m_v2rayType = ProxyMode::Smart;
    bool m_connecting = false;
    bool m_sessionEndRecorded = false;
};
