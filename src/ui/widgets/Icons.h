#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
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

// The bundle's pictures are PNG files (rendered at build time). They are
// read as PNG, so Qt never loads its other image plugins (SVG, JPEG and their
// libraries) to ask them: quicker to the first frame and less memory.
// An image file's picture; a null image when it cannot be read.
QImage read(const QString &path);
// The same as a pixmap, kept in the process's pixmap cache by path.
QPixmap pixmap(const QString &path);
// A picture's size without decoding it; invalid when it cannot be read.
QSize sizeOf(const QString &path);
// A picture kept as its bare pixels (an ".argb32" file of the bundle:
// premultiplied ARGB32 in the machine's byte order, row after row, as the
// build renders it for the splash): nothing is decoded and Qt's image
// plugins are not even listed, which the first read of any image file
// does. A null image unless the file holds exactly the pixels of that size.
QImage readPixels(const QString &path, const QSize &size);

// The asset's shape in the colour, at the size (in device-independent
// pixels). The shape stays in the pixmap cache at that size.
QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size);
// The same for a picture at hand.
QPixmap tinted(const QPixmap &source, const QColor &color, const QSize &size);
QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size);

// A full-colour image of the asset bundle at the size; the neutral flag
// when the asset does not exist.
QPixmap flag(const QString &assetName, const QSize &size);

} // namespace Icons
