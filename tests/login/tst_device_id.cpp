// The device identifier from machine-id files: which file counts, trimming,
// absence, and that the raw machine id never leaves the machine.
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

        const QString a = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        const QString b = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("etc first") << a + "\n" << b + "\n" << a;
        QTest::newRow("etc missing") << "-" << b + "\n" << b;
        QTest::newRow("etc empty") << "" << b << b;
        QTest::newRow("etc blank, trimmed dbus") << " \n" << "  " + b + " \n" << b;
        QTest::newRow("none") << "-" << "-" << "-";
        QTest::newRow("both empty") << "" << "\n" << "-";
    }

    void machineIdFromTheFirstUsableFile()
    {
        QFETCH(QString, etc);
        QFETCH(QString, dbus);
        QFETCH(QString, expected);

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
        QCOMPARE(*deviceId, MachineDeviceId::appSpecificId(expected.toLatin1()));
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
