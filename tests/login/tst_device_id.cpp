// The device identifier from machine-id files: which file counts, trimming,
// absence, that the raw machine id never leaves the machine, and that a given
// machine id always gives the same identifier (the backend compares the one
// stored at sign-up on a password reset, so it must survive every upgrade).
#include "login/MachineDeviceId.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestDeviceId : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // "-" leaves the file out; anything else is written as the file's content.
    QString file(const QString &name, const QString &content)
    {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        if (content != QLatin1String("-")) {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                qFatal("cannot write %s", qPrintable(path));
            out.write(content.toUtf8());
        }
        return path;
    }

private Q_SLOTS:
    void machineIdFromTheFirstUsableFile_data()
    {
        QTest::addColumn<QString>("etc");
        QTest::addColumn<QString>("dbus");
        QTest::addColumn<QString>("expected"); // "-": none
        QTest::addColumn<QString>("device");

        // Reference identifiers, written down once: HMAC-SHA256 keyed with the
        // machine id over the application's id, first 16 bytes in hex.
        const QString a = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        const QString aDevice = QStringLiteral("f79deb1e3230e6d3c2518a653700dfe8");
        const QString b = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString bDevice = QStringLiteral("1960d6840964622518f09c403af24bb0");
        QTest::newRow("etc first") << a + "\n" << b + "\n" << a << aDevice;
        QTest::newRow("etc missing") << "-" << b + "\n" << b << bDevice;
        QTest::newRow("etc empty") << "" << b << b << bDevice;
        QTest::newRow("etc blank, trimmed dbus") << " \n" << "  " + b + " \n" << b << bDevice;
        QTest::newRow("none") << "-" << "-" << "-" << "-";
        QTest::newRow("both empty") << "" << "\n" << "-" << "-";
    }

    void machineIdFromTheFirstUsableFile()
    {
        QFETCH(QString, etc);
        QFETCH(QString, dbus);
        QFETCH(QString, expected);
        QFETCH(QString, device);

        const MachineDeviceId source({file(QStringLiteral("etc-machine-id"), etc),
                                      file(QStringLiteral("dbus-machine-id"), dbus)});
        const auto machineId = source.machineId();
        const auto deviceId = source.deviceId();
        if (expected == QLatin1String("-")) {
            QVERIFY(!machineId);
            QVERIFY(!deviceId);
            return;
        }
        QVERIFY(machineId);
        QCOMPARE(QString::fromLatin1(*machineId), expected);
        QVERIFY(deviceId);
        QCOMPARE(*deviceId, device);
    }

    void identifierIsStableAndNotTheMachineId()
    {
        const QByteArray machineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";
        const QString id = MachineDeviceId::appSpecificId(machineId);
        QCOMPARE(id, MachineDeviceId::appSpecificId(machineId));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        QVERIFY(id != QString::fromLatin1(machineId));
        QVERIFY(id != MachineDeviceId::appSpecificId("3d1219c7c4c5404aaa1f6d2a48adfda5"));
    }

    void thisMachineHasOne()
    {
        const MachineDeviceId source;
        if (!source.machineId())
            QSKIP("this machine has no machine id");
        const auto first = source.deviceId();
        QVERIFY(first);
        QCOMPARE(source.deviceId(), first);
    }
};

QTEST_GUILESS_MAIN(TestDeviceId)
#include "tst_device_id.moc"
