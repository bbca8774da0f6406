#include "home/Connection.h"

#include "base/ShutdownSteps.h"
#include "entity/SessionEndingEvent.h"
#include "home/AutoStart.h"
#include "platform/ISystemProxy.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QDebug>
#include <QPointer>

#include <optional>

namespace {

const QString kTunnelLost = QStringLiteral("加速服务已断开，请重新连接");
const QString kProxyRefused = QStringLiteral("系统代理设置失败，请检查权限");
const QString kPortTaken = QStringLiteral("本地端口10808已被占用，无法开启加速");
const QString kSetProxyByHand = QStringLiteral("当前桌面无法自动设置系统代理，请手动设置 SOCKS5 代理 127.0.0.1:10808");
const QString kRepaired = QStringLiteral("网络已变化，加速已恢复");
const QString kConfigRefused = QStringLiteral("线路配置异常，已拒绝连接");

} // namespace

Connection::Connection(AppServices services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
                       AutoStart &autoStart, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tunnel(std::move(tunnel))
    , m_shutdownSteps(shutdownSteps)
    , m_autoStart(autoStart)
{
    connect(m_tunnel.get(), &Tunnel::lost, this, [this](Tunnel::Loss loss) {
        // A loss reported while the connect that caused it is still being
        // handled (the core could not even be laid out) surfaces when the
        // tunnel finds no port.
        if (m_isConnected)
            tunnelFailed(loss == Tunnel::Loss::ProxyRefused ? kProxyRefused : kTunnelLost);
    });
    connect(m_tunnel.get(), &Tunnel::repaired, this, [this] {
        if (m_isConnected)
            m_services.toast.showInfo(kRepaired);
    });
}

Connection::~Connection()
{
    m_sessionEndingSubscription.cancel();
    m_tunnel->disconnect(this);
    Tunnel::release(std::move(m_tunnel));
}

bool Connection::leavesTeardown() const
{
    return (m_isConnected || m_tunnel->isClosing()) && !m_shutdownSteps.hasRun();
}

void Connection::start()
{
    // The session may end without a quit reaching the client in time.
    m_sessionEndingSubscription = AppCommon::eventRegister<SessionEndingEvent>(
        this, [this](const SessionEndingEvent &) { recordSessionEnd(); });
    // Whatever ends the process, a live connection is cleared first.
    m_shutdownSteps.add(this, [this] { return shutDown(); });
    resumeAfterStartAtLogin();
}

QCoro::Task<> Connection::resumeAfterStartAtLogin()
{
    QPointer<Connection> self(this);
    const std::optional<ProxyMode> mode = co_await m_autoStart.modeToResume();
    if (!self || !mode || m_isConnected || isBusy())
        co_return;
    qDebug().noquote() << QStringLiteral("[Autostart] 上次退出时正在加速，自动开启加速");
    setV2rayType(*mode);
    co_await getV2rayInfoAndOpen();
}

QCoro::Task<> Connection::recordSessionEnd()
{
    return m_autoStart.recordSessionEnd(m_isConnected ? std::optional(m_v2rayType) : std::nullopt);
}

void Connection::setConnected(bool connected)
{
    m_isConnected = connected;
    if (!connected)
        m_trafficMeter.stop();
    Q_EMIT stateChanged();
}

void Connection::setV2rayType(ProxyMode type)
{
    m_v2rayType = type;
    Q_EMIT stateChanged();
}

QCoro::Task<> Connection::getV2rayInfoAndOpen()
{
    if (m_connecting)
        co_return;
    m_connecting = true;
    QPointer<Connection> self(this);
    // The window offers the connect as soon as a disconnect starts, while
    // the disconnect still waits to stop its core (a stop that would hit a
    // new core): a press meanwhile connects once it has.
    if (m_tunnel->isClosing()) {
        qDebug().noquote() << QStringLiteral("[Home] 正在断开上一次连接，断开后开始连接");
        co_await m_tunnel->settled();
        if (!self)
            co_return;
    }
    const auto lineId = co_await AppCommon::getStorage(StorageKeys::kDefLineId);
    if (!self)
        co_return;
    if (!lineId) {
        m_connecting = false;
        m_services.toast.showInfo(QStringLiteral("请先选择加速线路！"));
        co_return;
    }
    co_await getV2rayConfig(*lineId, m_v2rayType);
    if (self)
        m_connecting = false;
}

QCoro::Task<> Connection::getV2rayConfig(QString lineId, ProxyMode mode)
{
    QPointer<Connection> self(this);
    m_services.toast.showLoading(QStringLiteral("正在获取线路信息中..."));
    const BaseResponse res = co_await HttpUtils::send(BackendApi::v2rayConfig(lineId, wireValue(mode)));
    if (!self)
        co_return;
    m_services.toast.dismissLoading();
    std::optional<QString> config;
    AppCommon::dealRes(res, m_services.toast, m_services.navigator, [this, &res, &config] {
        if (res.data && res.data->is_string()) {
            config = res.dataText();
        } else {
            // Not a configuration the core could read: nothing was started.
            qDebug().noquote() << QStringLiteral("线路配置不是文本，未启动加速");
            m_services.toast.showError(kTunnelLost);
        }
    });
    if (config)
        co_await connectTunnel(*config);
    if (self)
        Q_EMIT progressed();
}

QCoro::Task<> Connection::connectTunnel(QString config)
{
    QPointer<Connection> self(this);
    const Tunnel::ConnectResult connected = co_await m_tunnel->connect(config);
    if (!self)
        co_return;
    if (!connected) {
        m_services.toast.showError(connected.error() == Tunnel::Refusal::PortTaken ? kPortTaken : kConfigRefused);
        co_return;
    }
    m_trafficMeter.start(config);
    Q_EMIT progressed();
    setConnected(true);
    if (!m_tunnel->systemProxy().canSet())
        m_services.toast.showInfo(kSetProxyByHand);
}

QCoro::Task<> Connection::tunnelFailed(QString message)
{
    QPointer<Connection> self(this);
    co_await closeVpn();
    if (self)
        m_services.toast.showError(message);
}

QCoro::Task<> Connection::closeVpn()
{
    QPointer<Connection> self(this);
    m_services.toast.showLoading(QStringLiteral("正在清除缓存..."));
    setConnected(false);
    Q_EMIT progressed();
    co_await m_tunnel->close();
    if (self)
        m_services.toast.dismissLoading();
}

QCoro::Task<> Connection::shutDown()
{
    QPointer<Connection> self(this);
    // Recorded before the disconnect clears the flag. A quit from the tray
    // calls this before the process ends, and the end calls it again.
    if (!m_sessionEndRecorded) {
        m_sessionEndRecorded = true;
        co_await recordSessionEnd();
        if (!self)
            co_return;
    }
    if (!m_isConnected && !m_tunnel->isClosing())
        co_return;
    if (m_isConnected)
        co_await closeVpn();
    // A disconnect started elsewhere (the tray, a failure) finishes too,
    // and so does whatever the disconnect left running.
    if (self)
        co_await m_tunnel->settled();
}

QCoro::Task<> Connection::clearSystemProxy()
{
    if (m_isConnected)
        co_await closeVpn();
    else
        co_await m_tunnel->clearSystemProxy();
}
