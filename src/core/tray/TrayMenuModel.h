#pragma once

#include "entity/LineRecord.h"
#include "entity/ProxyMode.h"
#include "platform/ITray.h"

#include <QList>
#include <QString>

#include <optional>

// What the tray shows for a given connection state: icon, title, the menu
// tree and the line entries. Pure functions; the controller decides when.
namespace TrayMenuModel {

// What a click on a menu entry asks for, read from the entry's key.
enum class Action {
    None, // separators, submenus, keys without an action
    OpenVpn,
    CloseVpn,
    ShowWindow,
    SmartMode,
    GlobalMode,
    AutoStart,
    SelectLine,
    UpdateLine,
    CleanSystemProxy,
    ExitApp,
    About,
};

Action actionFor(const QString &key);

QString iconFor(bool isConnected, ProxyMode mode);
QString titleFor(bool isConnected, const std::optional<QString> &region);

// The key of a line's entry in the "选择线路" submenu.
QString lineKey(const LineRecord &line);
// The line whose entry has this key, or nullptr.
const LineRecord *lineForKey(const QList<LineRecord> &lines, const QString &key);

// The entries of the "选择线路" submenu, in list order; an entry is checked
// when its line's id equals the stored id.
QList<TrayMenuItem> lineItems(const QList<LineRecord> &lines, const std::optional<QString> &defLineId);

// The whole menu, top to bottom; autoStart checks "开机自动启动".
QList<TrayMenuItem> menu(bool isConnected, ProxyMode mode, const QList<TrayMenuItem> &lines, bool autoStart = false);

} // namespace TrayMenuModel
