#pragma once

#include "tunnel/TunnelJournal.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class ISystemProxy;
class IWakeEvents;
class ShutdownSteps;
class V2RayCore;

// One connection from start to end: the proxy core started with a
// configuration, the system proxy pointed at it once it accepts, the journal
// of what was changed, and the way back (proxy cleared, core stopped, journal
// forgotten). Its owner (the connection controller) decides when; the tunnel
// knows how, and tells its owner when the connection is lost on its own. An
// established connection is checked and mended after a wake from sleep, a
// network change or the end of its core.
class Tunnel : public QObject
{
    Q_OBJECT

public:
    enum class Loss {
        CoreEnded,       // the core could not be started, or ended by itself before the
                         // connection was established or once too often
        PortNeverOpened, // the core did not accept connections in time
        ProxyRefused,    // no service took the system proxy setting
        RepairFailed,    // a check found the connection broken and could not mend it
    };
    Q_ENUM(Loss)

    // What a check of an established connection found.
    enum class Health {
        NotUp,    // no established connection (still connecting, closed, or closed meanwhile)
        Healthy,  // nothing was missing
        Repaired, // something was missing and has been put back
        Failed,   // something was missing and could not be put back
    };
    Q_ENUM(Health)

    Tunnel(std::unique_ptr<V2RayCore> core, std::unique_ptr<ISystemProxy> systemProxy,
           ShutdownSteps &shutdownSteps, QObject *parent = nullptr);
    // A core still running ends with its owner: use release() to let a
    // connection be taken down in order instead.
    ~Tunnel() override;

    // The core in the per-user working directory, the platform's system proxy.
    static std::unique_ptr<Tunnel> createDefault(ShutdownSteps &shutdownSteps);
    // The system proxy this client sets on this platform.
    static std::unique_ptr<ISystemProxy> createSystemProxy();

    // A connection was opened and has not been closed yet.
    bool isUp() const { return m_up; }
    // A close is under way (the core is stopped a second after it starts).
    bool isClosing() const { return m_closesUnderWay > 0; }
    // A check asked for through check() has not come to its end yet.
    bool isChecking() const { return m_checking; }

    V2RayCore &core() { return *m_core; }
    ISystemProxy &systemProxy() { return *m_systemProxy; }

    // Whether the proxy port is free for a new core, after the core closed
    // before (a reconnect) has had a moment to let go of it. Whatever else
    // listens there (an orphaned core, another proxy client) would receive
    // the user's traffic.
    QCoro::Task<bool> proxyPortIsFree();
    // Opens a connection: the core is started with the configuration, not
    // waited for.
    void open(QString config);
    // Points the system proxy at the core once it accepts connections, at
    // exactly the services recorded in the journal first; logs the outcome.
    // A connection closed or opened anew meanwhile is left alone.
    QCoro::Task<> enableSystemProxy();
    // Takes the connection down: the system proxy cleared and reset (both
    // left running), a second's wait, the core sent SIGTERM (logged). The
    // journal goes once the proxy changes have run. True when the signal
    // reached a running core.
    QCoro::Task<bool> close();
    // The system proxy cleared and reset, while no connection is up.
    QCoro::Task<> clearSystemProxy();

    // Checks an established connection (the system proxy pointed at the core
    // once): the core still runs, its port accepts, every service still
    // points at it. What is missing is put back: the core started again with
    // the same configuration, the proxy set again. Every step is logged. A
    // close or a new open meanwhile ends the check without touching anything
    // (NotUp). Only one check runs at a time: events go through check().
    QCoro::Task<Health> checkAndRepair(QString reason);
    // Asks for a check: one runs now, or once more after the one under way.
    // Its outcome is announced: repaired(), or lost(RepairFailed). Nothing
    // happens without an established connection.
    void check(const QString &reason);
    // The moments after which the connection is checked; they are watched
    // while a connection is established.
    void setWakeEvents(std::unique_ptr<IWakeEvents> events);
    // Completes once every close, proxy change and journal operation asked
    // for so far has run: the point an orderly quit waits for.
    QCoro::Task<> settled();

    // The owner goes away: a connection still up is closed, one closing
    // finishes, and then the tunnel deletes itself; a quit meanwhile waits for
    // it. Deleted at once when there is nothing to finish, or when the
    // application is past its last event loop.
    static void release(std::unique_ptr<Tunnel> tunnel);

Q_SIGNALS:
    // The connection is gone or unusable, though nobody closed it.
    void lost(Tunnel::Loss loss);
    // A close has come to its end.
    void closed();
    // A check found something missing and put it back.
    void repaired();

private:
    bool isCurrent(quint64 generation) const;
    QCoro::Task<> runChecks(QString reason);
    QCoro::Task<bool> proxyPointsAtCore();
    QCoro::Task<bool> restartCore(quint64 generation);
    // Polls the core's port until it accepts (true), the time limit passes
    // or keepWaiting() says to stop (false); keepWaiting() is asked before
    // anything of this tunnel is touched again.
    QCoro::Task<bool> corePortOpens(std::function<bool()> keepWaiting);
    void onCoreEnded();
    void setEstablished(bool established);
    void writeJournal();
    static QCoro::Task<> finishDetached(Tunnel *tunnel);

    std::unique_ptr<V2RayCore> m_core;
    std::unique_ptr<ISystemProxy> m_systemProxy;
    ShutdownSteps &m_shutdownSteps;
    bool m_up = false;
    int m_closesUnderWay = 0;
    quint64 m_generation = 0; // counts opened connections, to tell stale results apart
    TunnelRecord m_journal;   // what the open connection has changed
    QString m_config;         // the open connection's core configuration, for a restart
    bool m_established = false; // the system proxy was pointed at the open connection's core
    bool m_checking = false;
    bool m_checkAgain = false;
    QString m_nextReason;
    int m_restartsLeft = 0;     // restarts of a core that ended by itself, left to this connection
    quint64 m_coreFailures = 0; // cores that could not start or ended by themselves, so far
    std::unique_ptr<IWakeEvents> m_wakeEvents;
};
