#include "home/MyHomePageState.h"

#include "base/ShutdownSteps.h"
#include "entity/MenuStartEvent.h"
#include "entity/SessionEndingEvent.h"
#include "platform/ILoginItem.h"
#include "platform/IDialogs.h"
#include "platform/ISystemProxy.h"
#include "platform/IToast.h"
#include "tray/TrayMenuModel.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QDebug>
#include <QPointer>

namespace {

const QString kTunnelLost = QStringLiteral("加速服务已断开，请重新连接");
const QString kProxyRefused = QStringLiteral("系统代理设置失败，请检查权限");
const QString kPortTaken = QStringLiteral("本地端口10808已被占用，无法开启加速");
const QString kSetProxyByHand = QStringLiteral("当前桌面无法自动设置系统代理，请手动设置 SOCKS5 代理 127.0.0.1:10808");
const QString kRepaired = QStringLiteral("网络已变化，加速已恢复");
const QString kConfigRefused = QStringLiteral("线路配置异常，已拒绝连接");

} // namespace

MyHomePageState::MyHomePageState(AppServices services, std::unique_ptr<Tunnel> tunnel,
                                 ShutdownSteps &shutdownSteps, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tunnel(std::move(tunnel))
    , m_shutdownSteps(shutdownSteps)
    , m_versionCheck(services)
    , m_autoStart(services)
    , m_trayMenuHandler(*this, m_autoStart, services)
{
    connect(m_tunnel.get(), &Tunnel::lost, this, [this](Tunnel::Loss loss) {
        // A loss reported while the connect that caused it is still being
        // handled (the core could not even be laid out) surfaces when the
        // tunnel finds no port.
        if (m_isConnected)
            tunnelFailed(loss == Tunnel::Loss::ProxyRefused ? kProxyRefused : kTunnelLost);
    });
    connect(&m_trafficMeter, &TrafficMeter::updated, this, &MyHomePageState::showTrafficInTray);
    connect(m_tunnel.get(), &Tunnel::repaired, this, [this] {
        if (m_isConnected)
            m_services.toast.showInfo(kRepaired);
    });
}

MyHomePageState::~MyHomePageState()
{
    if (m_listening) {
        m_services.windowManager.removeListener(this);
        m_services.tray.removeListener(this);
    }
    m_menuStartSubscription.cancel();
    m_sessionEndingSubscription.cancel();
    m_tunnel->disconnect(this);
    if ((m_isConnected || m_tunnel->isClosing()) && !m_shutdownSteps.hasRun()) {
        // The tray outlives this state and shows the connection as gone.
        m_services.tray.setIcon(TrayMenuModel::iconFor(false, m_v2rayType));
        m_services.tray.setContextMenu(TrayMenuModel::menu(
            false, m_v2rayType, TrayMenuModel::lineItems(m_lineMenuItems, m_menuLineId), m_services.loginItem.isEnabled()));
        m_services.tray.setTitle(TrayMenuModel::titleFor(false, std::nullopt));
        m_services.tray.setToolTipDetail({});
    }
    Tunnel::release(std::move(m_tunnel));
}

void MyHomePageState::initState()
{
    startMenu();
    m_services.windowManager.addListener(this);
    m_services.tray.addListener(this);
    m_listening = true;
    _init();
    m_versionCheck.run();
    m_menuStartSubscription = AppCommon::eventRegister<MenuStartEvent>(this, [this](const MenuStartEvent &) {
        startMenu();
    });
    // The session may end without a quit reaching the client in time.
    m_sessionEndingSubscription = AppCommon::eventRegister<SessionEndingEvent>(
        this, [this](const SessionEndingEvent &) { recordSessionEnd(); });
    // Whatever ends the process, a live connection is cleared first.
    m_shutdownSteps.add(this, [this] { return shutDown(); });
    resumeAfterStartAtLogin();
}

QCoro::Task<> MyHomePageState::resumeAfterStartAtLogin()
{
    QPointer<MyHomePageState> self(this);
    const std::optional<ProxyMode> mode = co_await m_autoStart.modeToResume();
    if (!self || !mode || m_isConnected || isBusy())
        co_return;
    qDebug().noquote() << QStringLiteral("[Autostart] 上次退出时正在加速，自动开启加速");
    setV2rayType(*mode);
    co_await getV2rayInfoAndOpen();
}

QCoro::Task<> MyHomePageState::recordSessionEnd()
{
    return m_autoStart.recordSessionEnd(m_isConnected ? std::optional(m_v2rayType) : std::nullopt);
}

QCoro::Task<> MyHomePageState::_init()
{
    QPointer<MyHomePageState> self(this);
    co_await m_services.windowManager.setPreventClose(true);
    if (self)
        Q_EMIT stateChanged();
}

void MyHomePageState::setConnected(bool connected)
{
    m_isConnected = connected;
    if (!connected)
        m_trafficMeter.stop();
    Q_EMIT stateChanged();
}

void MyHomePageState::showTrafficInTray()
{
    QStringList lines;
    for (const QString &line : {m_trafficMeter.speedText(), m_trafficMeter.elapsedText()})
        if (!line.isEmpty())
            lines << line;
    const QString detail = lines.join(QLatin1Char('\n'));
    if (detail == m_trayTraffic)
        return;
    m_trayTraffic = detail;
    m_services.tray.setToolTipDetail(detail);
}

void MyHomePageState::setV2rayType(ProxyMode type)
{
    m_v2rayType = type;
    Q_EMIT stateChanged();
}

QCoro::Task<> MyHomePageState::pressBtn()
{
    if (m_isConnected)
        co_await closeVpn();
    else
        getV2rayInfoAndOpen();
}

QCoro::Task<> MyHomePageState::getV2rayInfoAndOpen()
{
    if (m_connecting)
        co_return;
    m_connecting = true;
    QPointer<MyHomePageState> self(this);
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

QCoro::Task<> MyHomePageState::getV2rayConfig(QString lineId, ProxyMode mode)
{
    QPointer<MyHomePageState> self(this);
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
        startMenu();
}

QCoro::Task<> MyHomePageState::connectTunnel(QString config)
{
    QPointer<MyHomePageState> self(this);
    const Tunnel::ConnectResult connected = co_await m_tunnel->connect(config);
    if (!self)
        co_return;
    if (!connected) {
        m_services.toast.showError(connected.error() == Tunnel::Refusal::PortTaken ? kPortTaken : kConfigRefused);
        co_return;
    }
    m_trafficMeter.start(config);
    startMenu();
    setConnected(true);
    if (!m_tunnel->systemProxy().canSet())
        m_services.toast.showInfo(kSetProxyByHand);
}

QCoro::Task<> MyHomePageState::tunnelFailed(QString message)
{
    QPointer<MyHomePageState> self(this);
    co_await closeVpn();
    if (self)
        m_services.toast.showError(message);
}

QCoro::Task<> MyHomePageState::closeVpn()
{
    QPointer<MyHomePageState> self(this);
    m_services.toast.showLoading(QStringLiteral("正在清除缓存..."));
    setConnected(false);
    startMenu();
    co_await m_tunnel->close();
    if (self)
        m_services.toast.dismissLoading();
}

QCoro::Task<> MyHomePageState::shutDown()
{
    QPointer<MyHomePageState> self(this);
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

QCoro::Task<> MyHomePageState::clearSystemProxy()
{
    if (m_isConnected)
        co_await closeVpn();
    else
        co_await m_tunnel->clearSystemProxy();
}

QCoro::Task<> MyHomePageState::selectV2rayTypeOptions()
{
    if (m_isConnected) {
        m_services.toast.showInfo(QStringLiteral("请先关闭加速后切换模式"));
        co_return;
    }
    QPointer<MyHomePageState> self(this);
    const QStringList modes{modeName(ProxyMode::Smart), modeName(ProxyMode::Global)};
    const auto choice = co_await m_services.dialogs.actionSheet(QStringLiteral("请选择加速类型"), modes,
                                                                QStringLiteral("取消"));
    if (self && choice)
        setV2rayType(*choice == 0 ? ProxyMode::Smart : ProxyMode::Global);
}

QCoro::Task<> MyHomePageState::startMenu()
{
    QPointer<MyHomePageState> self(this);
    co_await m_services.tray.setIcon(TrayMenuModel::iconFor(m_isConnected, m_v2rayType));
    if (!self)
        co_return;
    const bool connected = m_isConnected;
    const ProxyMode type = m_v2rayType;
    const QList<TrayMenuItem> lines = co_await getMenuList();
    if (!self)
        co_return;
    co_await m_services.tray.setContextMenu(
        TrayMenuModel::menu(connected, type, lines, m_services.loginItem.isEnabled()));
    if (!self)
        co_return;
    std::optional<QString> region;
    if (m_isConnected) {
        region = co_await AppCommon::getStorage(StorageKeys::kDefRegion);
        if (!self)
            co_return;
    }
    m_services.tray.setTitle(TrayMenuModel::titleFor(m_isConnected, region));
}

QCoro::Task<QList<TrayMenuItem>> MyHomePageState::getMenuList()
{
    QPointer<MyHomePageState> self(this);
    const auto defLineId = co_await AppCommon::getStorage(StorageKeys::kDefLineId);
    if (!self)
        co_return {};
    if (m_lineMenuItems.isEmpty()) {
        const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
        if (!self)
            co_return {};
        qDebug().noquote() << QStringLiteral("CCCccccccccc>>>>>>>") + defLineId.value_or(QStringLiteral("null"));
        m_lineMenuItems = parseLines(res.items());
    }
    m_menuLineId = defLineId;
    co_return TrayMenuModel::lineItems(m_lineMenuItems, defLineId);
}

QCoro::Task<> MyHomePageState::reloadLines()
{
    QPointer<MyHomePageState> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
    if (self)
        m_lineMenuItems = parseLines(res.items());
}

void MyHomePageState::onWindowClose()
{
    if (m_services.windowManager.isPreventClose())
        m_services.windowManager.hide();
}

void MyHomePageState::onTrayIconMouseDown()
{
    m_services.tray.popUpContextMenu();
}

void MyHomePageState::onTrayIconRightMouseDown()
{
    m_services.tray.popUpContextMenu();
}

void MyHomePageState::onTrayMenuItemClick(const TrayMenuItem &item)
{
    m_trayMenuHandler.handleMenuClick(item);
}
