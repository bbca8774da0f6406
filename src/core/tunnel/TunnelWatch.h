#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class IWakeEvents;
class Tunnel;

// Keeps an established connection (the system proxy pointed at the core
// once) working. A check looks at what the connection needs: the core still
// runs, its port accepts, every service still points at it; what is missing
// is put back (the core started again with the same configuration, the
// proxy set again). Every step is logged. A check follows a wake from sleep
// or a network change (the wake events, watched only while a connection is
// established) and the end of the connection's core (a few times per
// connection). A close or a new open meanwhile ends a check without
// touching anything, and only one check runs at a time.
class TunnelWatch : public QObject
{
    Q_OBJECT

public:
    // Watches the tunnel that owns it.
    explicit TunnelWatch(Tunnel &tunnel);
    ~TunnelWatch() override;

    // The moments after which the connection is checked.
    void setWakeEvents(std::unique_ptr<IWakeEvents> events);

    // Asks for a check: one runs now, or once more after the one under way
    // (the events of one wake come in a burst). Its outcome is announced:
    // repaired(), or failed(). Nothing happens without an established
    // connection.
    void check(const QString &reason);
    // A check asked for through check() has not come to its end yet.
    bool isChecking() const { return m_checking; }

    // From the tunnel: whether its connection is established now. The wake
    // events are watched only while it is.
    void setWatching(bool established);
    // From the tunnel: the core of its open connection ended by itself. True
    // when a check takes that up (the core is started again); false when the
    // connection is lost with it (not established yet, or its core ended
    // too often).
    bool takeCoreEnd();

Q_SIGNALS:
    // A check found something missing and put it back.
    void repaired();
    // A check found something missing and could not put it back.
    void failed();

private:
    // What one pass of a check found.
    enum class Health {
        NotUp,    // no established connection (still connecting, closed, or closed meanwhile)
        Healthy,  // nothing was missing
        Repaired, // something was missing and has been put back
        Failed,   // something was missing and could not be put back
    };

    // Passes until no check is asked for any more.
    QCoro::Task<> run(QString reason);
    QCoro::Task<Health> pass(QString reason);
    QCoro::Task<bool> proxyPointsAtCore();

    Tunnel &m_tunnel;
    std::unique_ptr<IWakeEvents> m_wakeEvents;
    bool m_established = false;
    bool m_checking = false;
    bool m_checkAgain = false;
    QString m_nextReason;
    quint64 m_restartsOf = 0; // the connection the restarts left belong to
    int m_restartsLeft = 0;   // restarts of a core that ended by itself, left to that connection
};
