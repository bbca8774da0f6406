/*
 * Loads pictures from files and prepares them for display, keeping finished pixmaps in
 * QPixmapCache. read() and sizeOf() try PNG first and fall back to format detection only for files
 * that exist. tinted() and flag() build on read(), scaling by the device pixel ratio so that the
 * requested size is in logical pixels.
 */
#include "widgets/Icons.h"

#include "entity/LineRecord.h"
#include "base/AssetBundle.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>

namespace Icons {

namespace {

// Read as PNG. A file that exists but is not one is left to Qt's detection;
// a missing file is not worth asking every plugin about.
void readAsPng(QImageReader &reader)
{
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

bool worthDetecting(const QImageReader &reader)
{
    // With detection off, Qt reports a missing file as an unreadable one
    // (not FileNotFoundError): ask the file system.
    return QFileInfo::exists(reader.fileName());
}

} // namespace

QImage read(const QString &path)
{
    QImageReader reader(path);
    readAsPng(reader);
    QImage image = reader.read();
    // A missing file yields a null image without a second attempt.
    return image.isNull() && worthDetecting(reader) ? QImage(path) : image;
}

QPixmap pixmap(const QString &path)
{
    const QString key = QStringLiteral("file:") + path;
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        result = QPixmap::fromImage(read(path));
        // Failures are not cached, so a file that appears later is found on the next call.
        if (!result.isNull())
            QPixmapCache::insert(key, result);
    }
    return result;
}

QSize sizeOf(const QString &path)
{
    QImageReader reader(path);
    readAsPng(reader);
    const QSize size = reader.size();
    return size.isValid() || !worthDetecting(reader) ? size : QImageReader(path).size();
}

QImage readPixels(const QString &path, const QSize &size)
{
    QFile file(path);
    // isEmpty() also covers a size with just one dimension at zero or below.
    if (size.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Four bytes per pixel: 32 by 32 means rows of 128 bytes and a file of exactly 4096. A file of
    // another length gives a null image.
    const qsizetype rowBytes = qsizetype(size.width()) * 4;
    if (file.size() != rowBytes * size.height())
        return {};
    for (int row = 0; row < size.height(); ++row) {
        if (file.read(reinterpret_cast<char *>(image.scanLine(row)), rowBytes) != rowBytes)
            return {};
    }
    return image;
}

QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size)
{
    // The shape is kept at the size it is used at, not the full picture:
    // the bundle's icons are drawn large and shown small.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The colour is left out of the key, so one cached shape serves every tint. The ratio is
    // included because the pixel size depends on it.
    const QString key = QStringLiteral("shape:%1:%2x%3@%4").arg(assetName).arg(size.width()).arg(size.height()).arg(ratio);
    QPixmap shape;
    if (!QPixmapCache::find(key, &shape)) {
        const QImage source = read(AssetBundle::path(assetName));
        if (!source.isNull()) {
            shape = QPixmap::fromImage(source.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            shape.setDevicePixelRatio(ratio);
            QPixmapCache::insert(key, shape);
        }
    }
    // If the picture could not be read, the shape is null and the result is a fully transparent
    // pixmap of the requested size.
    return tinted(shape, color, size);
}

QPixmap tinted(const QPixmap &source, const QColor &color, const QSize &size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap result(size * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    if (source.isNull())
        return result;
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), size), source);
    // SourceIn keeps the alpha already drawn and replaces its colour, so the fill shows only where
    // the shape is.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), size), color);
    return result;
}

QPixmap flag(const QString &assetName, const QSize &size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key = QStringLiteral("flag:%1:%2x%3@%4").arg(assetName).arg(size.width()).arg(size.height()).arg(ratio);
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    QImage source = read(AssetBundle::path(assetName));
    if (source.isNull())
        source = read(AssetBundle::path(kPlaceholderFlag));
    // Keeping the proportions can leave the flag smaller than asked: at ratio 2, a 60 by 40 source
    // for 48 by 48 becomes 96 by 64 pixels, shown as 48 by 32.
    if (!source.isNull())
        result = QPixmap::fromImage(source.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    result.setDevicePixelRatio(ratio);
    // A placeholder is stored under the requested flag's own key, so later calls get it without
    // trying the file again while it stays cached.
    QPixmapCache::insert(key, result);
    return result;
}

QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size)
{
    return QIcon(tinted(assetName, color, size));
}

} // namespace Icons
