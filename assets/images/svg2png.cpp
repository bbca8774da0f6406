// Renders an SVG file to a PNG of the given size, keeping the SVG's aspect
// ratio inside that box and transparency around it; to an ".argb32" file,
// the bare pixels instead (premultiplied ARGB32 in the machine's byte order,
// row after row: what Icons::readPixels reads). With a rendering size,
// it renders at that size and scales the image down to the given one as Qt
// scales an image smoothly: the pixels an image of the rendering size
// scaled at run time would have.
//   svg2png INPUT.svg OUTPUT.png WIDTH HEIGHT [RENDER_WIDTH RENDER_HEIGHT]
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: svg2png INPUT.svg OUTPUT.png WIDTH HEIGHT [RENDER_WIDTH RENDER_HEIGHT]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QSize size(QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    const QSize box = argc == 7 ? QSize(QByteArray(argv[5]).toInt(), QByteArray(argv[6]).toInt()) : size;

    QSvgRenderer renderer(input);
    if (!renderer.isValid() || box.isEmpty() || size.isEmpty()) {
        std::fprintf(stderr, "svg2png: cannot render %s\n", argv[1]);
        return 1;
    }
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF natural = renderer.viewBoxF().size().isEmpty() ? QSizeF(renderer.defaultSize())
                                                                 : renderer.viewBoxF().size();
    const QSizeF fitted = natural.scaled(QSizeF(box), Qt::KeepAspectRatio);
    const QRectF target(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
    renderer.render(&painter, target);
    painter.end();
    if (box != size) {
        // As the PNG of the rendering size reads back: not premultiplied.
        image = image.convertToFormat(QImage::Format_ARGB32).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QDir().mkpath(QFileInfo(output).absolutePath());
    bool written = false;
    if (output.endsWith(QLatin1String(".argb32"))) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QFile file(output);
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int row = 0; written && row < image.height(); ++row) {
            const qint64 rowBytes = qint64(image.width()) * 4;
            written = file.write(reinterpret_cast<const char *>(image.constScanLine(row)), rowBytes) == rowBytes;
        }
    } else {
        written = image.save(output, "PNG");
    }
    if (!written) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
