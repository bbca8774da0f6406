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
inline const QString kRefresh = QStringLiteral("assets/icons/refresh.png");
inline const QString kArrowBack = QStringLiteral("assets/icons/arrow_back.png");
inline const QString kCloudUpload = QStringLiteral("assets/icons/cloud_upload.png");
inline const QString kKey = QStringLiteral("assets/icons/key.png");
inline const QString kCheckCircle = QStringLiteral("assets/icons/check_circle.png");
inline const QString kWarning = QStringLiteral("assets/icons/warning.png");
inline const QString kCrown = QStringLiteral("assets/icons/crown.png");
inline const QString kArrowDropDown = QStringLiteral("assets/icons/arrow_drop_down.png");

// The asset's shape in the colour, at the size (in device-independent pixels).
QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size);
// The same for a picture at hand. A picture loaded by name stays in the
// process's pixmap cache; a large one used rarely is better passed this way.
QPixmap tinted(const QPixmap &source, const QColor &color, const QSize &size);
QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size);

// A full-colour image of the asset bundle at the size; the neutral flag
// when the asset does not exist.
QPixmap flag(const QString &assetName, const QSize &size);

} // namespace Icons
