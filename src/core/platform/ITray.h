#pragma once

#include <QList>
#include <QString>
#include <QCoroTask>

// One entry of the tray menu.
struct TrayMenuItem {
    enum class Kind { Normal, Separator, Checkbox, Submenu };

    QString key;
    QString label;
    Kind kind = Kind::Normal;
    bool checked = false;
    QString icon;                 // asset path, e.g. "assets/icon.png"; empty for none
    QList<TrayMenuItem> submenu;

    static TrayMenuItem separator() { return {{}, {}, Kind::Separator, false, {}, {}}; }
    bool operator==(const TrayMenuItem &) const = default;
};

// Receives clicks on menu entries and presses on the tray icon.
class ITrayListener
{
public:
    virtual ~ITrayListener() = default;
    virtual void onTrayMenuItemClick(const TrayMenuItem &item) = 0;
    virtual void onTrayIconMouseDown() = 0;
    virtual void onTrayIconRightMouseDown() = 0;
};

// The menu-bar (tray) icon with a title and a context menu.
class ITray
{
public:
    virtual ~ITray() = default;

    virtual QCoro::Task<> setIcon(const QString &assetPath) = 0;
    // Replaces the whole menu tree.
    virtual QCoro::Task<> setContextMenu(const QList<TrayMenuItem> &items) = 0;
    // Where the platform has no tray title, the title becomes the tooltip.
    virtual QCoro::Task<> setTitle(const QString &title) = 0;
    // Lines shown under the title in the tooltip (the connection's live
    // numbers); empty for none. Where the title stands beside the icon, they
    // are the whole tooltip.
    virtual void setToolTipDetail(const QString &detail) { Q_UNUSED(detail); }
    virtual void popUpContextMenu() = 0;

    virtual void addListener(ITrayListener *listener) = 0;
    virtual void removeListener(ITrayListener *listener) = 0;
};
