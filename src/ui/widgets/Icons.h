#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Single-colour icons from the asset bundle. The icon images are drawn in
// black on transparent; each use paints them in its own colour.
namespace Icons {

inline const QString kMembershipCard = QStringLiteral("assets/icons/membership.png");
inline const QString kLogout = QStringLiteral("assets/icons/logout.png");
inline const QString kVpnLock = QStringLiteral("assets/icons/vpn_lock.png");
inline const QString kChevronRight = QStringLiteral("assets/icons/chevron_right.png");
inline const QString kPower = QStringLiteral("assets/icons/power.png");

// The asset's shape in the colour, at the size (in device-independent pixels).
QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size);
QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size);

} // namespace Icons
