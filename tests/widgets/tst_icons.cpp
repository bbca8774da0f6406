// The bundle's pictures as the screens get them: read as PNG without Qt's
// other image plugins, other files still read by their content, bare pixels
// read as they are, and tinted icons at the size they are shown at.
#include "Pixels.h"
#include "widgets/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <QTest>

class TestIcons : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString picture(const QString &name, const char *format, const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 0, 255));
        const QString path = m_dir.filePath(name);
        QImageWriter writer(path, format);
        return writer.write(image) ? path : QString();
    }

private Q_SLOTS:
    // A line without a flag of its own is common: its missing picture
    // falls back to the placeholder without loading every image plugin to
    // ask about a file that is not there. First, before anything here reads
    // a picture that is not a PNG.
    void missingPicturesLoadNoImagePlugin()
    {
#ifdef Q_OS_LINUX
        const QString missing = m_dir.filePath(QStringLiteral("no such line.png"));
        QVERIFY(Icons::read(missing).isNull());
        QCOMPARE(Icons::sizeOf(missing), QSize());
        QVERIFY(Icons::pixmap(missing).isNull());
        QVERIFY(!Icons::flag(missing, {24, 16}).isNull()); // the placeholder
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(!maps.readAll().contains("/imageformats/"), "an image plugin was loaded");
#else
        QSKIP("reads /proc/self/maps");
#endif
    }

    // Bare pixels come back exactly; a file of any other length, or none,
    // is no picture.
    void barePixelsAreReadOnlyAtTheirSize_data()
    {
        QTest::addColumn<int>("extraBytes");
        QTest::addColumn<bool>("readable");
        QTest::newRow("exactly the pixels") << 0 << true;
        QTest::newRow("one byte short") << -1 << false;
        QTest::newRow("one byte more") << 1 << false;
        QTest::newRow("missing") << -1000 << false;
    }

    void barePixelsAreReadOnlyAtTheirSize()
    {
        QFETCH(int, extraBytes);
        QFETCH(bool, readable);
        const QSize size(3, 2);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qPremultiply(qRgba(40 * x, 100 * y, 200, 60 + 90 * x)));
        QByteArray bytes;
        for (int y = 0; y < size.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), size.width() * 4);
        const QString path = m_dir.filePath(QStringLiteral("pixels-%1.argb32").arg(QTest::currentDataTag()));
        if (extraBytes > -1000) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(extraBytes < 0 ? bytes.chopped(-extraBytes) : bytes + QByteArray(extraBytes, '\x7f')) > 0);
        }
        const QImage read = Icons::readPixels(path, size);
        QCOMPARE(!read.isNull(), readable);
        if (readable)
            QCOMPARE(read, image);
    }

    void picturesAreReadWhateverTheirFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("readable");
        QTest::newRow("png") << "a.png" << QByteArray("png") << true;
        // Not a PNG inside: Qt's detection takes over.
        QTest::newRow("bmp named .png") << "b.png" << QByteArray("bmp") << true;
        QTest::newRow("missing") << "" << QByteArray() << false;
    }

    void picturesAreReadWhateverTheirFormat()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(bool, readable);
        const QString path = name.isEmpty() ? m_dir.filePath(QStringLiteral("none.png"))
                                            : picture(name, format.constData(), {24, 12});
        QVERIFY(!path.isEmpty());
        QCOMPARE(!Icons::read(path).isNull(), readable);
        QCOMPARE(Icons::sizeOf(path), readable ? QSize(24, 12) : QSize());
        QCOMPARE(!Icons::pixmap(path).isNull(), readable);
    }

    // A large icon shown small comes at the size asked for, in the colour.
    void tintedIconsComeAtTheSizeShown()
    {
        QPixmapCache::clear();
        const QPixmap icon = Icons::tinted(Icons::kRefresh, Qt::red, {16, 16});
        QCOMPARE(icon.deviceIndependentSize().toSize(), QSize(16, 16));
        QVERIFY(Pixels::count(icon.toImage(), [](const QColor &pixel) {
            return pixel.alpha() == 255 && pixel.red() == 255;
        }) > 0);
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
