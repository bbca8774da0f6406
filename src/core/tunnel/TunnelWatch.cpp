/*
 * Checks an established connection and puts back what it lacks, in coroutines on the event loop.
 * Wake events and the end of the core both lead to check(), which starts run() or, if one is under
 * way, leaves it a note to go round again. run() repeats pass(), which looks at core, port and
 * proxy, repairs them and returns the result that run() turns into signals. Since the tunnel can
 * close, reopen or destroy this object during any wait, state is tested again after each one.
 */
#include "tunnel/TunnelWatch.h"

#include "base/PortProbe.h"
#include "platform/ISystemProxy.h"
#include "platform/IWakeEvents.h"
#include "tunnel/Tunnel.h"
#include "tunnel/V2RayCore.h"

#include <QDebug>
#include <QPointer>
#include <QProcess>

namespace {

// A core that keeps ending by itself is not started again and again: after
// this many restarts in one connection, its end is the end of the connection.
constexpr int kCoreRestartLimit = 3;

const QString kCoreEnded = QStringLiteral("代理核心已退出");

void log(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[Tunnel] ") + text;
}

} // namespace

TunnelWatch::TunnelWatch(Tunnel &tunnel)
    : m_tunnel(tunnel)
{
}

// Defined here because the header only forward-declares IWakeEvents, and unique_ptr needs the
// complete type to delete it.
TunnelWatch::~TunnelWatch() = default;

void TunnelWatch::setWakeEvents(std::unique_ptr<IWakeEvents> events)
{
    m_wakeEvents = std::move(events);
    if (!m_wakeEvents)
        return;
    connect(m_wakeEvents.get(), &IWakeEvents::resumed, this, [this] { check(QStringLiteral("系统已从睡眠中恢复")); });
    connect(m_wakeEvents.get(), &IWakeEvents::reachabilityChanged, this,
            [this] { check(QStringLiteral("网络连接已变化")); });
    // Covers setWatching(true) having come before the events were set.
    if (m_established)
        m_wakeEvents->start();
}

void TunnelWatch::setWatching(bool established)
{
    m_established = established;
    if (!m_wakeEvents)
        return;
    if (established)
        m_wakeEvents->start();
    else
        m_wakeEvents->stop();
}

bool TunnelWatch::takeCoreEnd()
{
    // A check that looked at the core before it ended looks again; a
    // restart under way sees the end itself.
    if (m_checking) {
        // Taken up by the running check, this end does not count against the restart limit.
        m_checkAgain = true;
        m_nextReason = kCoreEnded;
        return true;
    }
    if (!m_established)
        return false;
    // The count is renewed on the first end seen under a new connection number. With a limit of 3,
    // ends one to three leave 2, 1 and 0 and are taken up; the fourth returns false.
    if (m_restartsOf != m_tunnel.connectionNumber()) {
        m_restartsOf = m_tunnel.connectionNumber();
        m_restartsLeft = kCoreRestartLimit;
    }
    if (m_restartsLeft == 0)
        return false;
    --m_restartsLeft;
    check(kCoreEnded);
    return true;
}

void TunnelWatch::check(const QString &reason)
{
    if (!m_tunnel.isEstablished(m_tunnel.connectionNumber()))
        return;
    if (m_checking) {
        m_checkAgain = true;
        m_nextReason = reason;
        return;
    }
    run(reason);
}

// The reason is taken by value, as the coroutine outlives the caller's string.
QCoro::Task<> TunnelWatch::run(QString reason)
{
    QPointer<TunnelWatch> self(this);
    m_checking = true;
    bool again = true;
    while (again) {
        // Cleared before the pass, so a request made during it survives. Three requests in one
        // pass give one more pass, with the last reason.
        m_checkAgain = false;
        const Health health = co_await pass(reason);
        if (!self)
            co_return;
        if (health == Health::Repaired)
            Q_EMIT repaired();
        if (!self)
            co_return;
        if (health == Health::Failed) {
            // Cleared before the signal, so a slot sees the check as over and may ask for a new
            // one. Nothing of this object is touched after the signal.
            m_checking = false;
            if (m_tunnel.isUp() && !m_tunnel.isClosing())
                Q_EMIT failed();
            co_return;
        }
        again = m_checkAgain;
        reason = m_nextReason;
    }
    m_checking = false;
}

QCoro::Task<bool> TunnelWatch::proxyPointsAtCore()
{
    QPointer<TunnelWatch> self(this);
    ISystemProxy &proxy = m_tunnel.systemProxy();
    // A proxy that cannot be set counts as right; otherwise each pass would try a repair that
    // cannot work.
    if (!proxy.canSet())
        co_return true;
    const QStringList services = m_tunnel.proxiedServices();
    for (const QString &service : services) {
        // macOS lists a disabled service with a leading "*"; it is never set.
        if (service.startsWith(QLatin1Char('*')))
            continue;
        const Result<bool> active = co_await proxy.verify(service);
        if (!self)
            co_return false;
        // A service whose setting cannot be read counts as not pointing at the core.
        if (!active || !*active)
            co_return false;
    }
    co_return true;
}

QCoro::Task<TunnelWatch::Health> TunnelWatch::pass(QString reason)
{
    QPointer<TunnelWatch> self(this);
    const quint64 connection = m_tunnel.connectionNumber();
    // The number is fixed at the start, so a connection reopened during a wait does not pass for
    // this one. self comes first because m_tunnel is reached through this object.
    const auto stillCurrent = [&] { return self && m_tunnel.isEstablished(connection); };
    if (!stillCurrent())
        co_return Health::NotUp;
    log(reason + QStringLiteral("，检查加速连接"));
    ISystemProxy &proxy = m_tunnel.systemProxy();
    const QString host = proxy.host();
    const quint16 port = proxy.port();
    const QProcess *process = m_tunnel.core().ssProcess();
    const bool coreRuns = process && process->state() != QProcess::NotRunning;
    // The port is not probed without a running core, so portOpen is then false as well.
    const bool portOpen = coreRuns && co_await PortProbe::isListening(host, port);
    if (!stillCurrent())
        co_return Health::NotUp;
    const bool proxySet = co_await proxyPointsAtCore();
    if (!stillCurrent())
        co_return Health::NotUp;
    const QString portText = QString::number(port);
    log(QStringLiteral("代理核心") + (coreRuns ? QStringLiteral("运行中") : QStringLiteral("未运行"))
        + QStringLiteral("，本地端口") + portText + (portOpen ? QStringLiteral("可连接") : QStringLiteral("不可连接"))
        + QStringLiteral("，系统代理") + (proxySet ? QStringLiteral("指向代理核心") : QStringLiteral("未指向代理核心")));
    if (coreRuns && portOpen && proxySet) {
        log(QStringLiteral("加速连接正常"));
        co_return Health::Healthy;
    }
    // The core comes back before the proxy is pointed at it. A running core with a closed port is
    // restarted too.
    if (!coreRuns || !portOpen) {
        const bool restarted = co_await m_tunnel.restartCore();
        if (!stillCurrent())
            co_return Health::NotUp;
        if (!restarted) {
            log(QStringLiteral("加速连接无法恢复"));
            co_return Health::Failed;
        }
    }
    if (!proxySet) {
        log(QStringLiteral("重新设置系统代理"));
        const ProxyResult<> enabled = co_await proxy.enable(m_tunnel.proxiedServices());
        if (!stillCurrent())
            co_return Health::NotUp;
        qDebug().noquote() << (enabled ? QStringLiteral("全局代理设置成功！") : QStringLiteral("全局代理设置失败，请检查权限。"));
        if (!enabled) {
            log(QStringLiteral("加速连接无法恢复"));
            co_return Health::Failed;
        }
    }
    log(QStringLiteral("加速连接已恢复"));
    co_return Health::Repaired;
}
