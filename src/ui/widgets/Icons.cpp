#include "widgets/Icons.h"

#include "platform/AssetBundle.h"

#include <QGuiApplication>
#include <QPainter>

namespace Icons {

QPixmap tinted(const QString &assetName, const QColor &color, const QSize &size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QPixmap source(AssetBundle::path(assetName));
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

QIcon tintedIcon(const QString &assetName, const QColor &color, const QSize &size)
{
    return QIcon(tinted(assetName, color, size));
}

} // namespace Icons
