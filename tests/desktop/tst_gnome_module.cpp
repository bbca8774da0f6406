// GIO comes with GNOME's proxy setting only: the client's libraries map none
// of it, and opening the setting loads its module and GIO with it. The
// suite links the client's libraries and nothing of the test support, which
// uses GIO itself.
#include "tunnel/proxy/GnomeProxySetting.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// The shared objects this process has mapped, by file name.
QStringList mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            names << QFileInfo(QString::fromUtf8(line.mid(slash))).fileName();
    }
    names.removeDuplicates();
    return names;
}

bool maps(const QStringList &names, const QString &prefix)
{
    return std::any_of(names.begin(), names.end(), [&](const QString &name) { return name.startsWith(prefix); });
}

} // namespace

class TestGnomeModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gioIsLoadedWithGnomeSettingOnly()
    {
        const QStringList before = mappedLibraries();
        QVERIFY(maps(before, QStringLiteral("libQt6Core.so")));
        for (const QString &library : {QStringLiteral("libgio-2.0.so"), QStringLiteral("libgobject-2.0.so"),
                                       QStringLiteral("libyundo-gnome-proxy.so")})
            QVERIFY2(!maps(before, library), qPrintable(library + QStringLiteral(" mapped at start")));

        // Whether the setting reaches anyone here (schema, dconf) does not
        // matter: the module is loaded to find out.
        GnomeProxySetting::open();
        const QStringList after = mappedLibraries();
        QVERIFY(maps(after, QStringLiteral("libyundo-gnome-proxy.so")));
        QVERIFY(maps(after, QStringLiteral("libgio-2.0.so")));
    }
};

QTEST_GUILESS_MAIN(TestGnomeModule)
#include "tst_gnome_module.moc"
