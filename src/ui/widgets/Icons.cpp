#include "widgets/Icons.h"

#include "entity/LineRecord.h"
#include "platform/AssetBundle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>

namespace Icons {

QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size)
{
    return tinted(QPixmap(AssetBundle::path(assetName)), color, size);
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
    QPixmap source(AssetBundle::path(assetName));
    if (source.isNull())
        source = QPixmap(AssetBundle::path(kPlaceholderFlag));
    result = source.isNull() ? QPixmap() : source.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, result);
    return result;
}

QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size)
{
    return QIcon(tinted(assetName, color, size));
}

} // namespace Icons
