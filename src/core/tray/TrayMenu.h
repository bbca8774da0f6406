#pragma once

#include "entity/LineRecord.h"
#include "platform/AppServices.h"
#include "platform/ITray.h"
#include "utils/EventBus.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AutoStart;
class Connection;

// The tray's side of the connection: the icon, the title and the live
// numbers in the tooltip, the menu with its "选择线路" entries, and what a
// click on it does (show the window, quit, open the website, connect,
// disconnect, change the mode or the line, reconnecting when connected,
// fetch the lines again, switch the start at login, clear the system proxy).
// It goes with its connection, which outlives it: when it goes while a
// connection is still up or closing, the tray, which stays, is drawn with
// the connection gone.
class TrayMenu : public QObject, public ITrayListener
{
    Q_OBJECT

public:
    TrayMenu(AppServices services, Connection &connection, AutoStart &autoStart, QObject *parent = nullptr);
    ~TrayMenu() override;

    // The first drawing; from then on clicks are heard, and MenuStartEvent
    // draws the menu again.
    void start();

    // The tray drawn for the connection as it is now.
    QCoro::Task<> startMenu();
    // The entries of "选择线路": the lines fetched once and kept, the stored
    // line ticked.
    QCoro::Task<QList<TrayMenuItem>> getMenuList();
    const QList<LineRecord> &lineMenuItems() const { return m_lineMenuItems; }
    // "更新线路": the line entries fetched again.
    QCoro::Task<> reloadLines();

    void onTrayMenuItemClick(const TrayMenuItem &item) override;
    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;

private:
    enum class Shown {
        Connection, // as it is now; the lines fetched when there are none yet
        Gone,       // disconnected, from the lines at hand, the live numbers cleared
    };
    // Icon, menu and title, in that order, each waited for; what it reads of
    // the connection it reads when its turn comes.
    QCoro::Task<> draw(Shown shown);
    QCoro::Task<> handleMenuClick(TrayMenuItem item);
    QCoro::Task<> switchLine(LineRecord line);
    void showTrafficInTray();

    AppServices m_services;
    Connection &m_connection;
    AutoStart &m_autoStart;
    QString m_trayTraffic; // what the tooltip was last given
    EventSubscription m_menuStartSubscription;
    QList<LineRecord> m_lineMenuItems;
    std::optional<QString> m_menuLineId; // the stored line the menu was last built with
    bool m_listening = false;
};
