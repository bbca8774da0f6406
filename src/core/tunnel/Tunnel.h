#pragma once

#include "BasicResult.h"
#include "tunnel/TunnelJournal.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class ISystemProxy;
class ShutdownSteps;
class TunnelWatch;
class V2RayCore;

// One connection from start to end: the configuration checked, the proxy
// port found free, the proxy core started, the system proxy pointed at it
// once it accepts, the journal of what was changed, and the way back (proxy
// cleared, core stopped, journal forgotten). Its owner (the connection
// controller) decides when and shows the outcome; the tunnel knows how, and
// tells its owner when the connection is lost on its own. Its watch keeps
// an established connection working.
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

    // Why a connect did not start anything.
    enum class Refusal {
        ConfigRefused, // the configuration asks more of this machine than a core may
        PortTaken,     // something else listens on the proxy port
    };
    Q_ENUM(Refusal)
    using ConnectResult = BasicResult<void, Refusal>;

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
    V2RayCore &core() { return *m_core; }
    ISystemProxy &systemProxy() { return *m_systemProxy; }
    // Checks and mends the established connection; the wake events that
    // call for a check are given to it.
    TunnelWatch &watch() { return *m_watch; }

    // Opens a connection with a configuration from the backend: checked
    // against what a core may ask of this machine, then the proxy port
    // checked, then the core started. Completes once the core is on its way
    // (not waited for); the system proxy follows once it accepts, and a
    // failure from then on is announced by lost(). Every refusal is logged.
    QCoro::Task<ConnectResult> connect(QString config);
    // Takes the connection down: the system proxy cleared and reset (both
    // left running), a second's wait, the core sent SIGTERM (logged). The
    // journal goes once the proxy changes have run. True when the signal
    // reached a running core.
    QCoro::Task<bool> close();
    // The system proxy cleared and reset, while no connection is up.
    QCoro::Task<> clearSystemProxy();

    // What the watch looks at and mends.
    // Counts the connections opened, to tell a connection from the next.
    quint64 connectionNumber() const { return m_generation; }
    // The system proxy was pointed at this connection's core, and it has
    // been neither closed nor replaced since.
    bool isEstablished(quint64 connection) const { return m_established && isCurrent(connection); }
    // The services the open connection points at its core.
    const QStringList &proxiedServices() const { return m_journal.services; }
    // The core of the open connection started again with its configuration,
    // a core still running ended first; true once the new core accepts.
    // Logged. False as well when the connection was closed or replaced
    // meanwhile.
    QCoro::Task<bool> restartCore();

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
    // The watch found something missing and put it back.
    void repaired();

private:
    bool isCurrent(quint64 generation) const;
    // Whether the proxy port is free for a new core, after the core closed
    // before (a reconnect) has had a moment to let go of it. Whatever else
    // listens there (an orphaned core, another proxy client) would receive
    // the user's traffic.
    QCoro::Task<bool> proxyPortIsFree();
    // The core started with the configuration, not waited for.
    void open(QString config);
    // Points the system proxy at the core once it accepts connections, at
    // exactly the services recorded in the journal first; logs the outcome.
    // A connection closed or opened anew meanwhile is left alone.
    QCoro::Task<> enableSystemProxy();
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
    quint64 m_coreFailures = 0; // cores that could not start or ended by themselves, so far
    std::unique_ptr<TunnelWatch> m_watch;
};
