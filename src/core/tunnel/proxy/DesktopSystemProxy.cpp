#include "tunnel/proxy/DesktopSystemProxy.h"

#include "base/SerialQueue.h"

#include <QDebug>

struct DesktopSystemProxy::Shared {
    Shared(std::unique_ptr<IDesktopProxySetting> desktopSetting, ProxyAddress address)
        : setting(std::move(desktopSetting))
        , host(std::move(address.host))
        , port(address.port)
    {
    }

    SerialQueue queue;
    std::unique_ptr<IDesktopProxySetting> setting;
    const QString host;
    const quint16 port;
    // What the setting held before the client pointed it at the core; the
    // defaults when nothing was recorded.
    std::optional<ProxySnapshot> previous;

    bool pointsAtCore() { return setting->pointsAt(host, port); }

    // The keys to write back, with the values they get: each key that still
    // holds what enabling writes goes back to its recorded value; a key
    // changed since (by the user, or never written because a write failed
    // half way) stays as it is. With nothing recorded, the defaults, and
    // only while the setting as a whole still points at the core: a key
    // that merely matches (the user's own manual mode) is not ours.
    ProxySnapshot keysToPutBack()
    {
        const ProxySnapshot ours = setting->pointingAt(host, port);
        const bool recorded = previous && !previous->isEmpty();
        if (!recorded && !pointsAtCore())
            return {};
        const ProxySnapshot before = recordedOrDefaults();
        const ProxySnapshot now = setting->read();
        ProxySnapshot back;
        for (auto key = ours.cbegin(); key != ours.cend(); ++key) {
            const std::optional<QString> value = before.value(key.key());
            if (now.value(key.key()) == key.value() && value != key.value())
                back.insert(key.key(), value);
        }
        return back;
    }

    ProxySnapshot recordedOrDefaults() const
    {
        if (previous && !previous->isEmpty())
            return *previous;
        ProxySnapshot defaults;
        for (const QString &key : setting->pointingAt(host, port).keys())
            defaults.insert(key, std::nullopt);
        return defaults;
    }
};

namespace {

using Shared = DesktopSystemProxy::Shared;

void log(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[DesktopProxy] ") + text;
}

// The operations hold the shared state in their frames: each may outlive
// the proxy that started it.

ProxyResult<> failed(const QString &service, const Result<> &written, const QString &check)
{
    return BasicFailure<ProxyFailure>{{{service}, written ? check : written.error()}};
}

QCoro::Task<ProxyResult<>> pointAtCore(std::shared_ptr<Shared> shared, bool listed)
{
    if (!listed)
        co_return BasicFailure<ProxyFailure>{{{}, QStringLiteral("the desktop's setting is not among the services")}};
    SerialQueue::Turn turn = co_await shared->queue.enter();
    const QString name = shared->setting->name();
    const Result<> written = shared->setting->write(shared->setting->pointingAt(shared->host, shared->port));
    if (!written)
        log(QStringLiteral("❌ 设置 %1 失败: %2").arg(name, written.error()));
    const bool set = shared->pointsAtCore();
    log(set ? QStringLiteral("✅ %1 的 SOCKS 代理已指向 %2:%3").arg(name, shared->host).arg(shared->port)
            : QStringLiteral("❌ %1 的 SOCKS 代理未能指向本地代理 (验证失败)").arg(name));
    if (!set)
        co_return failed(name, written, QStringLiteral("read back not pointing at the local proxy"));
    co_return {};
}

QCoro::Task<ProxyResult<>> putBack(std::shared_ptr<Shared> shared, bool listed = true)
{
    if (!listed)
        co_return {};
    SerialQueue::Turn turn = co_await shared->queue.enter();
    const ProxySnapshot back = shared->keysToPutBack();
    if (back.isEmpty())
        co_return {};
    const QString name = shared->setting->name();
    const Result<> written = shared->setting->write(back);
    if (!written)
        log(QStringLiteral("❌ 恢复 %1 失败: %2").arg(name, written.error()));
    // Confirmed by a fresh read: the tunnel keeps its journal until it is.
    const ProxySnapshot now = shared->setting->read();
    bool restored = true;
    for (auto key = back.cbegin(); key != back.cend(); ++key)
        restored = restored && now.value(key.key()) == key.value();
    log(restored ? QStringLiteral("✅ %1 已恢复为连接前的设置").arg(name)
                 : QStringLiteral("❌ %1 仍指向本地代理 (恢复失败)").arg(name));
    if (!restored)
        co_return failed(name, written, QStringLiteral("read back not as it was before"));
    co_return {};
}

QCoro::Task<ProxySnapshot> takeSnapshot(std::shared_ptr<Shared> shared)
{
    SerialQueue::Turn turn = co_await shared->queue.enter();
    // A setting that already points at the core (left by something else)
    // holds nothing of the user's worth putting back.
    if (!shared->pointsAtCore())
        shared->previous = shared->setting->read();
    else
        shared->previous = shared->recordedOrDefaults();
    // A copy: QCoro moves from an lvalue that is co_returned.
    co_return ProxySnapshot(*shared->previous);
}

QCoro::Task<> waitForTurn(std::shared_ptr<Shared> shared)
{
    SerialQueue::Turn turn = co_await shared->queue.enter();
}

QCoro::Task<> discard(QCoro::Task<ProxyResult<>> task)
{
    static_cast<void>(co_await std::move(task));
}

} // namespace

DesktopSystemProxy::DesktopSystemProxy(std::unique_ptr<IDesktopProxySetting> setting, ProxyAddress address)
    : m_shared(std::make_shared<Shared>(std::move(setting), std::move(address)))
{
}

DesktopSystemProxy::~DesktopSystemProxy() = default;

QString DesktopSystemProxy::host() const
{
    return m_shared->host;
}

quint16 DesktopSystemProxy::port() const
{
    return m_shared->port;
}

QCoro::Task<Result<QStringList>> DesktopSystemProxy::list()
{
    co_return QStringList{m_shared->setting->name()};
}

QCoro::Task<ProxyResult<>> DesktopSystemProxy::enable(QStringList services)
{
    return pointAtCore(m_shared, services.contains(m_shared->setting->name()));
}

QCoro::Task<ProxyResult<>> DesktopSystemProxy::disableAll()
{
    return putBack(m_shared);
}

QCoro::Task<ProxyResult<>> DesktopSystemProxy::disable(QStringList services)
{
    return putBack(m_shared, services.contains(m_shared->setting->name()));
}

QCoro::Task<Result<bool>> DesktopSystemProxy::verify(QString service)
{
    co_return service == m_shared->setting->name() && m_shared->pointsAtCore();
}

QCoro::Task<bool> DesktopSystemProxy::holdsOurValues(QString service)
{
    co_return service == m_shared->setting->name() && !m_shared->keysToPutBack().isEmpty();
}

// Putting back what the setting held is the desktop's whole reset: switching
// every kind of proxy off would throw away the user's own (a PAC address, a
// company proxy).
QCoro::Task<> DesktopSystemProxy::reset()
{
    return discard(putBack(m_shared));
}

QCoro::Task<> DesktopSystemProxy::reset(QStringList services)
{
    return discard(putBack(m_shared, services.contains(m_shared->setting->name())));
}

QCoro::Task<> DesktopSystemProxy::settled()
{
    return waitForTurn(m_shared);
}

QCoro::Task<ProxySnapshot> DesktopSystemProxy::snapshot()
{
    return takeSnapshot(m_shared);
}

void DesktopSystemProxy::setPrevious(ProxySnapshot previous)
{
    m_shared->previous = std::move(previous);
}
