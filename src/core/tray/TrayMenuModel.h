#pragma once

#include "platform/ITray.h"
#include "utils/http/Json.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// What the tray shows for a given connection state: icon, title, the menu
// tree and the line entries. Pure functions; the controller decides when.
namespace TrayMenuModel {

inline const QString kLineKeyPrefix = QStringLiteral("lineId-");
inline const QString kModeKeyPrefix = QStringLiteral("v2rayType-");

QString iconFor(bool isConnected, int v2rayType);
QString titleFor(bool isConnected, const std::optional<QString> &region);

// The line entries of the "选择线路" submenu from the backend's line records,
// in reply order; an entry is checked when its id equals the stored id.
QList<TrayMenuItem> lineItems(const std::vector<Json> &lines, const std::optional<QString> &defLineId);
// Marks the cached entries against the stored id.
void checkLine(QList<TrayMenuItem> &items, const std::optional<QString> &defLineId);

// The whole menu, top to bottom.
QList<TrayMenuItem> menu(bool isConnected, int v2rayType, const QList<TrayMenuItem> &lines);

} // namespace TrayMenuModel
