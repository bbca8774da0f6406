/*
 * Translates the key of a clicked tray entry into an action and carries it out on the home
 * screen's state. Cases that end in break go on to one shared menu rebuild at the bottom, while
 * those that co_return skip it. A new mode or line is recorded first and, if a connection is up,
 * applied by closing it and opening another.
 */
#include "home/TrayMenuHandler.h"

#include "BuildConfig.h"
#include "home/AutoStart.h"
#include "home/MyHomePageState.h"
#include "lines/LineChoice.h"
#include "platform/IUrlOpener.h"
#include "tray/TrayMenuModel.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

TrayMenuHandler::TrayMenuHandler(MyHomePageState &state, AutoStart &autoStart, AppServices services)
    : m_state(state)
    , m_autoStart(autoStart)
    , m_services(services)
{
}

// The handler lives inside the state: after every co_await, nothing of it
// is touched unless the state is still there.
QCoro::Task<> TrayMenuHandler::handleMenuClick(TrayMenuItem item)
{
    using Action = TrayMenuModel::Action;
    QPointer<MyHomePageState> self(&m_state);
    const Action action = TrayMenuModel::actionFor(item.key);
    switch (action) {
    case Action::None:
        co_return;
    case Action::ShowWindow:
        m_services.windowManager.show();
        co_return;
    case Action::ExitApp: {
        // Bound before the wait because m_services goes away with the handler; after shutDown only
        // this local is used.
        IWindowManager &windowManager = m_services.windowManager; // outlives the state
        if (m_state.isConnected())
            co_await m_state.shutDown();
        windowManager.destroy();
        co_return;
    }
    case Action::About:
        m_services.urlOpener.open(QUrl(BuildConfig::kWebsiteUrl));
        co_return;
    case Action::CloseVpn:
        co_await m_state.closeVpn();
        break;
    case Action::OpenVpn:
        co_await m_state.getV2rayInfoAndOpen();
        break;
    case Action::SmartMode:
    case Action::GlobalMode:
        // While disconnected the mode is only recorded; no connection is opened for it.
        m_state.setV2rayType(action == Action::SmartMode ? ProxyMode::Smart : ProxyMode::Global);
        if (m_state.isConnected()) {
            co_await m_state.closeVpn();
            if (self)
                co_await m_state.getV2rayInfoAndOpen();
        }
        break;
    case Action::AutoStart:
        m_autoStart.toggle();
        break;
    case Action::UpdateLine:
        co_await m_state.reloadLines();
        break;
    case Action::CleanSystemProxy:
        co_await m_state.clearSystemProxy();
        break;
    case Action::SelectLine:
        // An entry of a menu built before "更新线路" dropped its line does nothing.
        if (const LineRecord *line = TrayMenuModel::lineForKey(m_state.lineMenuItems(), item.key))
            co_await switchLine(*line);
        else
            co_return;
        break;
    }
    // Needed after switchLine too: it returns normally even if the state went away during its own
    // waits.
    if (self)
        m_state.startMenu();
}

// Takes the line by value, as the caller has only a pointer to it. The choice is stored before the
// reconnect, and while disconnected storing it is all that happens.
QCoro::Task<> TrayMenuHandler::switchLine(LineRecord line)
{
    QPointer<MyHomePageState> self(&m_state);
    qDebug().noquote() << QStringLiteral("菜单切换线路：") + line.idText();
    LineChoice::choose(line, LineChoice::Address::KeepPrevious);
    if (m_state.isConnected()) {
        co_await m_state.closeVpn();
        if (self)
            co_await m_state.getV2rayInfoAndOpen();
    }
}
