#include "home/MyHomePageState.h"

#include "BuildConfig.h"
#include "entity/AppVersion.h"
#include "entity/LineSelectEvent.h"
#include "entity/MenuStartEvent.h"
#include "platform/IDialogs.h"
#include "platform/ISystemProxyReset.h"
#include "platform/NetworksetupProxyReset.h"
#include "platform/IToast.h"
#include "platform/IUrlOpener.h"
#include "platform/ShutdownSteps.h"
#include "tray/TrayMenuModel.h"
#include "tunnel/PortGuard.h"
#include "tunnel/TunnelJournal.h"
#include "tunnel/V2RayCore.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/system_proxy_service.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>
#include <QDebug>

using namespace std::chrono_literals;

namespace {

constexpr auto kCoreStopDelay = 1s;
const QString kTunnelLost = QStringLiteral("加速服务已断开，请重新连接");
const QString kProxyRefused = QStringLiteral("系统代理设置失败，请检查权限");
const QString kPortTaken = QStringLiteral("本地端口10808已被占用，无法开启加速");
// How long a started core has to open its port before the connection is given up.
constexpr auto kCorePortLimit = 5s;
// The port is checked this often while the core starts: a check is one
// loopback connect, and every poll period waited is added to the connect.
constexpr auto kCorePortPoll = 4ms;
// How long a stopped core of ours gets to let go of the port before a new connect checks it.
constexpr auto kPreviousCoreGrace = 2s;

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

QCoro::Task<> waitForProxyChanges(const TunnelParts &parts)
{
    // Every change started before this turn has run once the turn is ours.
    auto turn = co_await parts.systemProxyService->operationQueue()->enter();
}

// SIGTERM to the core, and whether it was delivered, on the console.
void stopCore(V2RayCore &core)
{
    const bool flag = core.stop();
    qDebug().noquote() << QStringLiteral("kill xray flag >>>>>>>>>>>>>>>>>>>>>") + (flag ? "true" : "false");
}

// Once the proxy changes started so far have run, the journal of the
// stopped core is no longer needed.
QCoro::Task<> forgetTunnelWhenCleared(std::shared_ptr<SerialQueue> queue, qint64 corePid)
{
    auto turn = co_await queue->enter();
    co_await TunnelJournal::removeForInOrder(corePid);
}

// Clears the system proxy and stops the core of a controller that is going
// away while connected; deletes itself (and the parts) when done. It is a
// shutdown step like the controller's own: a quit meanwhile waits for it.
QCoro::Task<> tearDownDetached(TunnelParts parts, qint64 corePid)
{
    auto done = std::make_shared<bool>(false);
    QObject stepOwner; // withdraws the step when the teardown is over
    ShutdownSteps::instance().add(&stepOwner, [done]() -> QCoro::Task<> {
        while (!*done)
            co_await QCoro::sleepFor(20ms);
    });
    // The parts live in this coroutine's frame until it ends.
    parts.systemProxyService->disableAllSockProxies();
    parts.proxyCleaner->reset();
    co_await waitBeforeStoppingCore();
    stopCore(*parts.core);
    co_await waitForProxyChanges(parts);
    co_await TunnelJournal::removeForInOrder(corePid);
    *done = true;
}

} // namespace

TunnelParts::TunnelParts() = default;
TunnelParts::TunnelParts(TunnelParts &&) noexcept = default;
TunnelParts &TunnelParts::operator=(TunnelParts &&) noexcept = default;
TunnelParts::~TunnelParts() = default;

TunnelParts TunnelParts::createDefault()
{
    TunnelParts parts;
    parts.core = std::make_unique<V2RayCore>();
    parts.systemProxyService = std::make_unique<SystemProxyService>();
    parts.proxyCleaner = std::make_unique<NetworksetupProxyReset>(parts.systemProxyService->operationQueue());
    return parts;
}

MyHomePageState::MyHomePageState(AppServices services, TunnelParts tunnel, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tunnel(std::move(tunnel))
{
    connect(m_tunnel.core.get(), &V2RayCore::startFailed, this, [this](const QString &) {
        if (m_isConnected && m_disconnecting == 0)
            tunnelFailed(kTunnelLost);
    });
    connect(m_tunnel.core.get(), &V2RayCore::coreExited, this, [this](int, bool unexpected) {
        if (unexpected && m_isConnected && m_disconnecting == 0)
            tunnelFailed(kTunnelLost);
    });
    connect(m_tunnel.core.get(), &V2RayCore::coreStarted, this, [this](qint64 pid, const QString &executable) {
        // Recorded before any service is pointed at the core.
        m_journal.corePid = pid;
        m_journal.coreExecutable = executable;
        writeJournal();
    });
}

MyHomePageState::~MyHomePageState()
{
    if (m_listening) {
        m_services.windowManager.removeListener(this);
        m_services.tray.removeListener(this);
    }
    m_menuStartSubscription.cancel();
    m_tunnel.core->disconnect(this);
    // The teardown goes on without this state, unless the application is
    // past its last event loop: then the parts go with the state, and the
    // core (which they stop) with them.
    if ((m_isConnected || m_disconnecting > 0) && !ShutdownSteps::instance().hasRun()) {
        // The tray outlives this state and shows the connection as gone.
        m_services.tray.setIcon(TrayMenuModel::iconFor(false, m_v2rayType));
        m_services.tray.setContextMenu(
            TrayMenuModel::menu(false, m_v2rayType, TrayMenuModel::lineItems(m_lineMenuItems, m_menuLineId)));
        m_services.tray.setTitle(TrayMenuModel::titleFor(false, std::nullopt));
        tearDownDetached(std::move(m_tunnel), m_journal.corePid);
    }
}

void MyHomePageState::initState()
{
    startMenu();
    m_services.windowManager.addListener(this);
    m_services.tray.addListener(this);
    m_listening = true;
    _init();
    checkVersion();
    m_menuStartSubscription = AppCommon::eventRegister<MenuStartEvent>(this, [this](const MenuStartEvent &) {
        startMenu();
    });
    // Whatever ends the process, a live connection is cleared first.
    ShutdownSteps::instance().add(this, [this] { return shutDown(); });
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
    Q_EMIT stateChanged();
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
    // One connect at a time, and none while a disconnect is still stopping
    // the core: its stop would hit the new core.
    if (isBusy())
        co_return;
    m_connecting = true;
    QPointer<MyHomePageState> self(this);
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
    m_services.toast.dismiss();
    std::optional<QString> config;
    AppCommon::dealRes(res, [this, &res, &config] {
        if (res.data && res.data->is_string()) {
            config = res.dataText();
        } else {
            // Not a configuration the core could read: nothing was started.
            qDebug().noquote() << QStringLiteral("线路配置不是文本，未启动加速");
            m_services.toast.showError(kTunnelLost);
        }
    });
    if (config)
        co_await connectSucceeded(*config);
    if (self)
        startMenu();
}

QCoro::Task<> MyHomePageState::connectSucceeded(QString config)
{
    QPointer<MyHomePageState> self(this);
    // The core of the connection before (a reconnect) was sent SIGTERM a
    // moment ago and may still hold the port on its way out.
    const QPointer<QProcess> previous = m_tunnel.core->ssProcess();
    const QDeadlineTimer grace(kPreviousCoreGrace);
    while (previous && previous->state() != QProcess::NotRunning && !grace.hasExpired())
        co_await QCoro::sleepFor(kCorePortPoll);
    if (!self)
        co_return;
    // Whatever else listens on the proxy port (an orphaned core, another
    // proxy client) would receive the user's traffic: nothing is started.
    const bool taken = co_await PortGuard::isListening(m_tunnel.systemProxyService->proxyHost,
                                                       m_tunnel.systemProxyService->proxyPort.toUShort());
    if (!self)
        co_return;
    if (taken) {
        qDebug().noquote() << QStringLiteral("本地端口10808已被占用，未启动加速");
        m_services.toast.showError(kPortTaken);
        co_return;
    }
    ++m_connection;
    m_journal = {{}, m_tunnel.systemProxyService->proxyHost, m_tunnel.systemProxyService->proxyPort.toInt(), 0, {}};
    m_tunnel.core->executeV2RayCore(config);
    enableSockProxy();
    startMenu();
    setConnected(true);
}

QCoro::Task<> MyHomePageState::enableSockProxy()
{
    QPointer<MyHomePageState> self(this);
    const quint64 connection = m_connection;
    const auto stillCurrent = [&] {
        return self && m_isConnected && m_disconnecting == 0 && connection == m_connection;
    };
    // While the core starts, the services about to be set are listed and go
    // into the journal; exactly those are set.
    m_journal.services = co_await m_tunnel.systemProxyService->_listAllNetworkServices();
    if (!stillCurrent())
        co_return;
    writeJournal();
    // The system proxy points at the core once the core accepts connections.
    const QString host = m_tunnel.systemProxyService->proxyHost;
    const quint16 port = m_tunnel.systemProxyService->proxyPort.toUShort();
    const QDeadlineTimer deadline(kCorePortLimit);
    bool listening = false;
    while (!(listening = co_await PortGuard::isListening(host, port)) && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(kCorePortPoll);
        if (!stillCurrent())
            co_return;
    }
    if (!stillCurrent())
        co_return;
    if (!listening) {
        qDebug().noquote() << QStringLiteral("代理核心未开放本地端口10808，加速已断开");
        tunnelFailed(kTunnelLost);
        co_return;
    }
    // Nothing is pointed at the core before its record is on disk.
    co_await TunnelJournal::settled();
    if (!stillCurrent())
        co_return;
    const bool enabled = co_await m_tunnel.systemProxyService->enableSockProxies(m_journal.services);
    qDebug().noquote() << (enabled ? QStringLiteral("全局代理设置成功！") : QStringLiteral("全局代理设置失败，请检查权限。"));
    // Connected with nothing pointing at the core helps nobody: undo it.
    if (!enabled && self && m_isConnected && m_disconnecting == 0 && connection == m_connection)
        tunnelFailed(kProxyRefused);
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
    ++m_disconnecting;
    m_services.toast.showLoading(QStringLiteral("正在清除缓存..."));
    setConnected(false);
    startMenu();
    m_tunnel.systemProxyService->disableAllSockProxies();
    m_tunnel.proxyCleaner->reset();
    co_await waitBeforeStoppingCore();
    if (!self)
        co_return; // the teardown of the destroyed state stops the core
    stopCore(*m_tunnel.core);
    forgetTunnelWhenCleared(m_tunnel.systemProxyService->operationQueue(), m_journal.corePid);
    m_services.toast.dismiss();
    --m_disconnecting;
    Q_EMIT disconnectFinished();
}

QCoro::Task<> MyHomePageState::shutDown()
{
    if (!m_isConnected && m_disconnecting == 0)
        co_return;
    QPointer<MyHomePageState> self(this);
    if (m_isConnected)
        co_await closeVpn();
    // A disconnect started elsewhere (the tray, a failure) stops its core too.
    while (self && m_disconnecting > 0)
        co_await qCoro(this, &MyHomePageState::disconnectFinished);
    // Then the clearing of the system proxy, which closeVpn leaves running,
    // and the removal of the journal that follows it.
    if (self)
        co_await waitForProxyChanges(m_tunnel);
    co_await TunnelJournal::settled();
}

void MyHomePageState::writeJournal()
{
    TunnelJournal::writeInOrder(m_journal).then(this, [](const QString &error) {
        if (!error.isEmpty())
            qWarning().noquote() << QStringLiteral("tunnel journal not written: ") + error;
    });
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

QCoro::Task<> MyHomePageState::checkVersion()
{
    QPointer<MyHomePageState> self(this);
    m_services.toast.showLoading(QStringLiteral("正在检查版本信息..."));
    const BaseResponse res = co_await HttpUtils::send(BackendApi::appVersion());
    if (!self)
        co_return;
    const std::optional<AppVersion> latest = parseAppVersion(res);
    if (!latest || latest->version == BuildConfig::kAppVersion)
        co_return;
    const std::optional<QString> address = latest->filePath;
    const bool update = co_await m_services.dialogs.confirm(QStringLiteral("新版本更新"),
                                                           QStringLiteral("有新的版本，是否需要更新？"));
    if (!self || !update)
        co_return;
    if (address)
        m_services.urlOpener.open(QUrl(*address));
    else
        qDebug().noquote() << QStringLiteral("新版本没有下载地址");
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
    co_await m_services.tray.setContextMenu(TrayMenuModel::menu(connected, type, lines));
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
    handleMenuClick(item);
}

QCoro::Task<> MyHomePageState::handleMenuClick(TrayMenuItem item)
{
    using Action = TrayMenuModel::Action;
    QPointer<MyHomePageState> self(this);
    const Action action = TrayMenuModel::actionFor(item.key);
    switch (action) {
    case Action::None:
        co_return;
    case Action::ShowWindow:
        m_services.windowManager.show();
        co_return;
    case Action::ExitApp: {
        IWindowManager &windowManager = m_services.windowManager; // outlives this state
        if (m_isConnected)
            co_await shutDown();
        windowManager.destroy();
        co_return;
    }
    case Action::About:
        m_services.urlOpener.open(QUrl(BuildConfig::kWebsiteUrl));
        co_return;
    case Action::CloseVpn:
        co_await closeVpn();
        break;
    case Action::OpenVpn:
        co_await getV2rayInfoAndOpen();
        break;
    case Action::SmartMode:
    case Action::GlobalMode:
        setV2rayType(action == Action::SmartMode ? ProxyMode::Smart : ProxyMode::Global);
        if (m_isConnected) {
            co_await closeVpn();
            if (self)
                co_await getV2rayInfoAndOpen();
        }
        break;
    case Action::UpdateLine:
        co_await reloadLines();
        break;
    case Action::CleanSystemProxy:
        co_await clearSystemProxy();
        break;
    case Action::SelectLine:
        // An entry of a menu built before "更新线路" dropped its line does nothing.
        if (const LineRecord *line = TrayMenuModel::lineForKey(m_lineMenuItems, item.key))
            co_await switchLine(*line);
        else
            co_return;
        break;
    }
    if (self)
        startMenu();
}

QCoro::Task<> MyHomePageState::switchLine(LineRecord line)
{
    QPointer<MyHomePageState> self(this);
    qDebug().noquote() << QStringLiteral("菜单切换线路：") + line.idText();
    AppCommon::setStorage(StorageKeys::kDefLineId, line.idText());
    AppCommon::setStorage(StorageKeys::kDefRegion, line.label());
    AppCommon::eventFire(LineSelectEvent{});
    AppCommon::eventFire(MenuStartEvent{});
    if (m_isConnected) {
        co_await closeVpn();
        if (self)
            co_await getV2rayInfoAndOpen();
    }
}

QCoro::Task<> MyHomePageState::reloadLines()
{
    QPointer<MyHomePageState> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
    if (self)
        m_lineMenuItems = parseLines(res.items());
}

QCoro::Task<> MyHomePageState::clearSystemProxy()
{
    if (m_isConnected) {
        co_await closeVpn();
        co_return;
    }
    QPointer<MyHomePageState> self(this);
    co_await m_tunnel.systemProxyService->disableAllSockProxies();
    if (self)
        co_await m_tunnel.proxyCleaner->reset();
}
