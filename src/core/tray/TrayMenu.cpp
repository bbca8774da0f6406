/*
 * Keeps the system tray in step with the connection and turns clicks on its menu into calls on the
 * connection, the window and other services. Icon, menu and title are drawn by draw(), set off by
 * the connection's progress signal, by a MenuStartEvent and after clicks that change something;
 * TrayMenuModel computes what is shown. The fetched lines and the stored line id are kept in
 * members, so that the last drawing, made in the destructor, needs neither network nor storage.
 * The work runs in coroutines that can outlive the object, so each holds a QPointer to it and
 * tests that after a wait before touching members again.
 */
#include "tray/TrayMenu.h"

#include "BuildConfig.h"
#include "entity/MenuStartEvent.h"
#include "home/AutoStart.h"
#include "home/Connection.h"
#include "lines/LineChoice.h"
#include "platform/ILoginItem.h"
#include "platform/IUrlOpener.h"
#include "platform/IWindowManager.h"
#include "tray/TrayMenuModel.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

TrayMenu::TrayMenu(AppServices services, Connection &connection, AutoStart &autoStart, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_connection(connection)
    , m_autoStart(autoStart)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(&m_connection, &Connection::progressed, this, [this] { startMenu(); });
    connect(&m_connection.trafficMeter(), &TrafficMeter::updated, this, &TrayMenu::showTrafficInTray);
}

TrayMenu::~TrayMenu()
{
    if (m_listening)
        m_services.tray.removeListener(this);
    // The event callback captures this, so the subscription has to end before the object does.
    m_menuStartSubscription.cancel();
    // The tray outlives this menu and shows the connection as gone.
    if (m_connection.leavesTeardown())
        draw(Shown::Gone);
}

void TrayMenu::start()
{
    startMenu();
    m_services.tray.addListener(this);
    // Tells the destructor that there is a listener to remove; a menu that was never started has
    // none.
    m_listening = true;
    m_menuStartSubscription = AppCommon::eventRegister<MenuStartEvent>(this, [this](const MenuStartEvent &) {
        startMenu();
    });
}

QCoro::Task<> TrayMenu::startMenu()
{
    return draw(Shown::Connection);
}

// From the destructor (Shown::Gone) it waits for nothing but the tray: a
// tray whose steps finish at once, as TrayIcon's do, is drawn whole before
// the menu goes.
QCoro::Task<> TrayMenu::draw(Shown shown)
{
    QPointer<TrayMenu> self(this);
    // Asked anew at each step, because the connection can change during a wait. It reads members,
    // so call it only while self is still set.
    const auto isConnected = [this, shown] { return shown == Shown::Connection && m_connection.isConnected(); };
    co_await m_services.tray.setIcon(TrayMenuModel::iconFor(isConnected(), m_connection.v2rayType()));
    if (!self)
        co_return;
    const bool connected = isConnected();
    const ProxyMode type = m_connection.v2rayType();
    QList<TrayMenuItem> lines;
    if (shown == Shown::Connection) {
        lines = co_await getMenuList();
        if (!self)
            co_return;
    } else {
        // Nothing may be fetched here, as the object goes right after. If no lines were ever
        // loaded, the submenu is empty.
        lines = TrayMenuModel::lineItems(m_lineMenuItems, m_menuLineId);
    }
    co_await m_services.tray.setContextMenu(
        TrayMenuModel::menu(connected, type, lines, m_services.loginItem.isEnabled()));
    if (!self)
        co_return;
    std::optional<QString> region;
    // The title uses the region only when connected, so the read is skipped otherwise; this also
    // keeps Shown::Gone clear of the storage wait.
    if (isConnected()) {
        region = co_await AppCommon::getStorage(StorageKeys::kDefRegion);
        if (!self)
            co_return;
    }
    m_services.tray.setTitle(TrayMenuModel::titleFor(isConnected(), region));
    if (shown == Shown::Gone)
        m_services.tray.setToolTipDetail({});
}

QCoro::Task<QList<TrayMenuItem>> TrayMenu::getMenuList()
{
    QPointer<TrayMenu> self(this);
    const auto defLineId = co_await AppCommon::getStorage(StorageKeys::kDefLineId);
    if (!self)
        co_return {};
    // Only the lines are cached. The stored id is read on each call, so choosing another line
    // moves the tick without a new request, and a list that came back empty is fetched again next
    // time.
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

QCoro::Task<> TrayMenu::reloadLines()
{
    QPointer<TrayMenu> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
    if (self)
        m_lineMenuItems = parseLines(res.items());
}

void TrayMenu::showTrafficInTray()
{
    const TrafficMeter &meter = m_connection.trafficMeter();
    QStringList lines;
    // An empty text adds no line, so with no speed but an elapsed time the detail is the time
    // alone, without a line break.
    for (const QString &line : {meter.speedText(), meter.elapsedText()})
        if (!line.isEmpty())
            lines << line;
    const QString detail = lines.join(QLatin1Char('\n'));
    // The meter may report the same texts again; the tray is called only when they differ from the
    // last ones.
    if (detail == m_trayTraffic)
        return;
    m_trayTraffic = detail;
    m_services.tray.setToolTipDetail(detail);
}

void TrayMenu::onTrayIconMouseDown()
{
    m_services.tray.popUpContextMenu();
}

void TrayMenu::onTrayIconRightMouseDown()
{
    m_services.tray.popUpContextMenu();
}

void TrayMenu::onTrayMenuItemClick(const TrayMenuItem &item)
{
    handleMenuClick(item);
}

// The connection outlives this menu: after every co_await, neither is
// touched unless the menu is still there.
QCoro::Task<> TrayMenu::handleMenuClick(TrayMenuItem item)
{
    using Action = TrayMenuModel::Action;
    QPointer<TrayMenu> self(this);
    const Action action = TrayMenuModel::actionFor(item.key);
    // A case that ends in co_return leaves the tray as it is; one that ends in break reaches the
    // redraw below.
    switch (action) {
    case Action::None:
        co_return;
    case Action::ShowWindow:
        m_services.windowManager.show();
        co_return;
    case Action::ExitApp: {
        IWindowManager &windowManager = m_services.windowManager; // outlives the menu
        // The connection is shut down before the window is destroyed. The menu may be gone after
        // this wait, hence the local reference.
        if (m_connection.isConnected())
            co_await m_connection.shutDown();
        windowManager.destroy();
        co_return;
    }
    case Action::About:
        m_services.urlOpener.open(QUrl(BuildConfig::kWebsiteUrl));
        co_return;
    case Action::CloseVpn:
        co_await m_connection.closeVpn();
        break;
    case Action::OpenVpn:
        co_await m_connection.getV2rayInfoAndOpen();
        break;
    case Action::SmartMode:
    case Action::GlobalMode:
        // Set before the reconnect, so that the new connection is opened with the new mode. When
        // disconnected, only the setting changes.
        m_connection.setV2rayType(action == Action::SmartMode ? ProxyMode::Smart : ProxyMode::Global);
        if (m_connection.isConnected()) {
            co_await m_connection.closeVpn();
            if (self)
                co_await m_connection.getV2rayInfoAndOpen();
        }
        break;
    case Action::AutoStart:
        m_autoStart.toggle();
        break;
    case Action::UpdateLine:
        co_await reloadLines();
        break;
    case Action::CleanSystemProxy:
        co_await m_connection.clearSystemProxy();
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

// Takes the line by value: the caller's pointer leads into the cached list, which reloadLines()
// may replace during the waits below.
QCoro::Task<> TrayMenu::switchLine(LineRecord line)
{
    QPointer<TrayMenu> self(this);
    qDebug().noquote() << QStringLiteral("菜单切换线路：") + line.idText();
    LineChoice::choose(line, LineChoice::Address::KeepPrevious);
    if (m_connection.isConnected()) {
        co_await m_connection.closeVpn();
        if (self)
            co_await m_connection.getV2rayInfoAndOpen();
    }
}
