// Renders an SVG file to a PNG of the given size, keeping the SVG's aspect
// ratio inside that box and transparency around it. With a rendering size,
// it renders at that size and scales the image down to the given one as Qt
// scales an image smoothly: the pixels an image of the rendering size
// scaled at run time would have.
//   svg2png INPUT.svg OUTPUT.png WIDTH HEIGHT [RENDER_WIDTH RENDER_HEIGHT]
#include <QDir>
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
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
