#include "tunnel/Tunnel.h"

#include "base/PortProbe.h"
#include "base/ShutdownSteps.h"
#include "platform/ISystemProxy.h"
#include "tunnel/CoreConfigPolicy.h"
#include "tunnel/LocalProxy.h"
#include "tunnel/SystemProxyChoice.h"
#include "tunnel/TunnelWatch.h"
#include "tunnel/V2RayCore.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QPointer>
#include <QProcess>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr auto kCoreStopDelay = 1s;
// How long a started core has to open its port before the connection is given up.
constexpr auto kCorePortLimit = 5s;
// The port is checked this often while the core starts: a check is one
// loopback connect, and every poll period waited is added to the connect.
constexpr auto kCorePortPoll = 4ms;
// How long a stopped core of ours gets to let go of the port before a new connect checks it.
constexpr auto kPreviousCoreGrace = 2s;

void log(const QString &text)
{
    qDebug().noquote() << text;
}

// The core is stopped a second after the proxy changes start: a precise
// timer, so the second is never cut short.
QCoro::Task<> waitBeforeStoppingCore()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(kCoreStopDelay);
    co_await qCoro(&timer, &QTimer::timeout);
}

// Once the proxy changes started so far have run, the journal of the
// stopped core is no longer needed, unless the setting could not be put
// back: then the next start tries again from what the journal recorded.
// The tasks were started by the system proxy and hold what they need, so
// this may outlive the tunnel.
QCoro::Task<> forgetJournalWhenCleared(QCoro::Task<ProxyResult<>> putBack, QCoro::Task<> settled, qint64 corePid)
{
    const bool confirmed = (co_await std::move(putBack)).ok();
    co_await std::move(settled);
    if (confirmed)
        co_await TunnelJournal::removeForInOrder(corePid);
    else
        log(QStringLiteral("[Tunnel] 系统代理未能恢复，保留连接记录，下次启动时再恢复"));
}

QCoro::Task<> settleIfAlive(QPointer<Tunnel> tunnel)
{
    if (tunnel)
        co_await tunnel->settled();
}

} // namespace

Tunnel::Tunnel(std::unique_ptr<V2RayCore> core, std::unique_ptr<ISystemProxy> systemProxy,
               ShutdownSteps &shutdownSteps, QObject *parent)
    : QObject(parent)
    , m_core(std::move(core))
    , m_systemProxy(std::move(systemProxy))
    , m_shutdownSteps(shutdownSteps)
    , m_watch(std::make_unique<TunnelWatch>(*this))
{
    QObject::connect(m_watch.get(), &TunnelWatch::repaired, this, &Tunnel::repaired);
    QObject::connect(m_watch.get(), &TunnelWatch::failed, this, [this] { Q_EMIT lost(Loss::RepairFailed); });
    QObject::connect(m_core.get(), &V2RayCore::startFailed, this, [this](const QString &) { onCoreEnded(); });
    QObject::connect(m_core.get(), &V2RayCore::coreExited, this, [this](int, bool unexpected) {
        if (unexpected)
            onCoreEnded();
    });
    QObject::connect(m_core.get(), &V2RayCore::coreStarted, this, [this](qint64 pid, const QString &executable) {
        // Recorded before any service is pointed at the core.
        m_journal.corePid = pid;
        m_journal.coreExecutable = executable;
        writeJournal();
    });
}

Tunnel::~Tunnel()
{
    // A core ended while its owner goes away is no loss to report or mend.
    m_core->disconnect(this);
}

std::unique_ptr<Tunnel> Tunnel::createDefault(ShutdownSteps &shutdownSteps)
{
    return std::make_unique<Tunnel>(std::make_unique<V2RayCore>(), createSystemProxy(), shutdownSteps);
}

std::unique_ptr<ISystemProxy> Tunnel::createSystemProxy()
{
    return SystemProxyChoice::createForThisSession(localProxy());
}

bool Tunnel::isCurrent(quint64 generation) const
{
    return m_up && m_closesUnderWay == 0 && generation == m_generation;
}

QCoro::Task<bool> Tunnel::proxyPortIsFree()
{
    QPointer<Tunnel> self(this);
    // The core of the connection before (a reconnect) was sent SIGTERM a
    // moment ago and may still hold the port on its way out.
    const QPointer<QProcess> previous = m_core->ssProcess();
    const QDeadlineTimer grace(kPreviousCoreGrace);
    while (previous && previous->state() != QProcess::NotRunning && !grace.hasExpired())
        co_await QCoro::sleepFor(kCorePortPoll);
    if (!self)
        co_return false;
    const bool taken = co_await PortProbe::isListening(m_systemProxy->host(), m_systemProxy->port());
    if (taken)
        log(QStringLiteral("本地端口10808已被占用，未启动加速"));
    co_return self && !taken;
}

QCoro::Task<Tunnel::ConnectResult> Tunnel::connect(QString config)
{
    QPointer<Tunnel> self(this);
    // What the core would open or touch on this machine is checked before
    // anything starts: the reply may not be the backend's own.
    if (const auto allowed = CoreConfigPolicy::check(config, m_systemProxy->port()); !allowed) {
        qWarning().noquote() << QStringLiteral("[CoreConfig] 线路配置未通过检查，未启动加速：")
                + allowed.error().describe();
        co_return BasicFailure<Refusal>{Refusal::ConfigRefused};
    }
    const bool portFree = co_await proxyPortIsFree();
    if (!self || !portFree)
        co_return BasicFailure<Refusal>{Refusal::PortTaken};
    open(std::move(config));
    // Started, not waited for: the connect is shown at once, and a port that
    // never opens or a proxy refused ends it through lost().
    enableSystemProxy();
    co_return {};
}

void Tunnel::open(QString config)
{
    ++m_generation;
    m_up = true;
    setEstablished(false);
    m_journal = {{}, m_systemProxy->host(), m_systemProxy->port(), 0, {}, {}};
    m_config = config;
    m_core->executeV2RayCore(std::move(config));
}

void Tunnel::onCoreEnded()
{
    ++m_coreFailures;
    // A closed connection has nothing to lose.
    if (!m_up || m_closesUnderWay > 0)
        return;
    // An established connection gets its core back from the watch; one
    // still connecting, or whose core keeps ending, is lost.
    if (m_watch->takeCoreEnd())
        return;
    Q_EMIT lost(Loss::CoreEnded);
}

void Tunnel::setEstablished(bool established)
{
    m_established = established;
    m_watch->setWatching(established);
}

QCoro::Task<bool> Tunnel::restartCore()
{
    QPointer<Tunnel> self(this);
    const quint64 generation = m_generation;
    const auto stillCurrent = [&] { return self && isCurrent(generation); };
    log(QStringLiteral("[Tunnel] 重新启动代理核心"));
    // A core that runs but no longer accepts is ended first; its end is asked for.
    m_core->stop();
    if (!co_await proxyPortIsFree() || !stillCurrent())
        co_return false;
    const quint64 failuresBefore = m_coreFailures;
    m_core->executeV2RayCore(m_config);
    const bool listening =
        co_await corePortOpens([&] { return stillCurrent() && m_coreFailures == failuresBefore; });
    if (!stillCurrent())
        co_return false;
    if (!listening || m_coreFailures != failuresBefore) {
        log(QStringLiteral("[Tunnel] 代理核心未能重新启动"));
        co_return false;
    }
    log(QStringLiteral("[Tunnel] 代理核心已重新启动"));
    co_return true;
}

QCoro::Task<bool> Tunnel::corePortOpens(std::function<bool()> keepWaiting)
{
    const QString host = m_systemProxy->host();
    const quint16 port = m_systemProxy->port();
    const QDeadlineTimer deadline(kCorePortLimit);
    while (!co_await PortProbe::isListening(host, port)) {
        if (deadline.hasExpired() || !keepWaiting())
            co_return false;
        co_await QCoro::sleepFor(kCorePortPoll);
        if (!keepWaiting())
            co_return false;
    }
    co_return true;
}

QCoro::Task<> Tunnel::enableSystemProxy()
{
    QPointer<Tunnel> self(this);
    const quint64 generation = m_generation;
    const auto stillCurrent = [&] { return self && isCurrent(generation); };
    // Listing starts a process: not in the same turn of the event loop as the
    // core's start and the redraw that follow a connect, so that no single
    // turn stalls the window for all of them.
    co_await QCoro::sleepFor(0ms);
    if (!stillCurrent())
        co_return;
    // Where the user points programs at the core by hand, the core is all.
    const bool canSet = m_systemProxy->canSet();
    if (canSet) {
        // While the core starts, the services about to be set are listed and
        // go into the journal, with what they held before; exactly those are set.
        const Result<QStringList> services = co_await m_systemProxy->list();
        if (!stillCurrent())
            co_return;
        const auto previous = co_await m_systemProxy->snapshot();
        if (!stillCurrent())
            co_return;
        // A listing that failed leaves nothing to set: the enable below says so.
        m_journal.services = services ? *services : QStringList();
        m_journal.previous = previous;
        writeJournal();
    }
    // The system proxy points at the core once the core accepts connections.
    const bool listening = co_await corePortOpens(stillCurrent);
    if (!stillCurrent())
        co_return;
    if (!listening) {
        log(QStringLiteral("代理核心未开放本地端口10808，加速已断开"));
        Q_EMIT lost(Loss::PortNeverOpened);
        co_return;
    }
    if (!canSet) {
        setEstablished(true);
        co_return;
    }
    // Nothing is pointed at the core before its record is on disk.
    co_await TunnelJournal::settled();
    if (!stillCurrent())
        co_return;
    const ProxyResult<> enabled = co_await m_systemProxy->enable(m_journal.services);
    log(enabled ? QStringLiteral("全局代理设置成功！") : QStringLiteral("全局代理设置失败，请检查权限。"));
    if (!stillCurrent())
        co_return;
    // Connected with nothing pointing at the core helps nobody.
    if (!enabled)
        Q_EMIT lost(Loss::ProxyRefused);
    else
        setEstablished(true);
}

QCoro::Task<bool> Tunnel::close()
{
    QPointer<Tunnel> self(this);
    ++m_closesUnderWay;
    m_up = false;
    setEstablished(false);
    QCoro::Task<ProxyResult<>> putBack = m_systemProxy->disableAll();
    m_systemProxy->reset();
    co_await waitBeforeStoppingCore();
    if (!self)
        co_return false;
    const bool delivered = m_core->stop();
    log(QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>") + (delivered ? "true" : "false"));
    forgetJournalWhenCleared(std::move(putBack), m_systemProxy->settled(), m_journal.corePid);
    --m_closesUnderWay;
    Q_EMIT closed();
    co_return delivered;
}

QCoro::Task<> Tunnel::clearSystemProxy()
{
    QPointer<Tunnel> self(this);
    static_cast<void>(co_await m_systemProxy->disableAll());
    if (self)
        co_await m_systemProxy->reset();
}

QCoro::Task<> Tunnel::settled()
{
    QPointer<Tunnel> self(this);
    while (self && m_closesUnderWay > 0)
        co_await qCoro(this, &Tunnel::closed);
    // Then the clearing of the system proxy, which a close leaves running,
    // and the removal of the journal that follows it.
    if (self)
        co_await m_systemProxy->settled();
    co_await TunnelJournal::settled();
}

void Tunnel::writeJournal()
{
    TunnelJournal::writeInOrder(m_journal).then(this, [](const Result<> &written) {
        if (!written)
            qWarning().noquote() << QStringLiteral("tunnel journal not written: ") + written.error();
    });
}

void Tunnel::release(std::unique_ptr<Tunnel> tunnel)
{
    // Past the last event loop nothing would run: the core goes with the
    // tunnel (its owner ends it).
    if (!tunnel || (!tunnel->m_up && tunnel->m_closesUnderWay == 0) || tunnel->m_shutdownSteps.hasRun())
        return;
    finishDetached(tunnel.release());
}

QCoro::Task<> Tunnel::finishDetached(Tunnel *tunnel)
{
    const QPointer<Tunnel> self(tunnel);
    // A quit meanwhile waits for this like for its owner's own close.
    tunnel->m_shutdownSteps.add(tunnel, [self] { return settleIfAlive(self); });
    if (tunnel->m_up)
        co_await tunnel->close();
    if (self)
        co_await tunnel->settled();
    if (self)
        tunnel->deleteLater();
}
