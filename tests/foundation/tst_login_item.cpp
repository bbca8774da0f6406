// The XDG autostart entry: where it goes, what it starts (run by GIO, as a
// GNOME session does), and what counts as switched on.
#include "utils/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestLoginItem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_config;

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private Q_SLOTS:
    void init()
    {
        static int round = 0;
        m_config = m_dir.filePath(QStringLiteral("config-%1").arg(++round));
        qputenv("XDG_CONFIG_HOME", m_config.toUtf8());
    }

    void entryIsWrittenAndRemovedInTheUsersConfiguration()
    {
        LoginItem item(false, QStringLiteral("/opt/yundo/yundo-vpn"));
        QVERIFY(!item.isEnabled()); // off by default
        QVERIFY(item.setEnabled(true));
        const QString path = m_config + QStringLiteral("/autostart/yundo-vpn.desktop");
        QCOMPARE(LoginItem::entryPath(), path);
        QVERIFY(item.isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nExec=\"/opt/yundo/yundo-vpn\" --autostart\n"));
        QCOMPARE(QProcess::execute(QStringLiteral("desktop-file-validate"), {path}), 0);
        QVERIFY(item.setEnabled(true)); // again: replaced whole
        QVERIFY(item.setEnabled(false));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!item.isEnabled());
        QVERIFY(item.setEnabled(false)); // nothing to remove
        // A percent sign is doubled, so that it is never read as a field code:
        // the entry made from such a path is one the desktop accepts (a lone
        // percent sign before a character that is no field code is an error).
        // (GLib then fails to find such a program at all, so it is not run below.)
        QVERIFY(LoginItem(false, QStringLiteral("/opt/100%/yundo-vpn")).setEnabled(true));
        QCOMPARE(QProcess::execute(QStringLiteral("desktop-file-validate"), {path}), 0);
        QVERIFY(LoginItem::entryText(QStringLiteral("/opt/100% %f/yundo-vpn"))
                    .contains("\nExec=\"/opt/100%% %%f/yundo-vpn\" --autostart\n"));
    }

    // The desktop keeps an entry it was told to skip.
    void entrySwitchedOffByTheDesktopIsOff_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("as written") << QByteArray() << true;
        QTest::newRow("hidden") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("GNOME switched off") << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
    }

    void entrySwitchedOffByTheDesktopIsOff()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, enabled);
        QVERIFY(QDir().mkpath(m_config + QStringLiteral("/autostart")));
        QByteArray text = LoginItem::entryText(QStringLiteral("/usr/bin/yundo-vpn"));
        text.replace("X-GNOME-Autostart-enabled=true\n", extra);
        QVERIFY(write(LoginItem::entryPath(), text));
        QCOMPARE(LoginItem().isEnabled(), enabled);
    }

    // Whatever the path holds, the session starts exactly that program with
    // exactly one argument.
    void entryStartsTheProgramWhateverItsPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "bin";
        QTest::newRow("space") << "My Apps";
        QTest::newRow("shell characters") << "a\"b`c$HOME;d'e";
        QTest::newRow("backslash") << "x\\y";
    }

    void entryStartsTheProgramWhateverItsPath()
    {
        QFETCH(QString, folder);
        const QString dir = m_dir.filePath(QStringLiteral("programs/") + folder);
        QVERIFY(QDir().mkpath(dir));
        const QString program = dir + QStringLiteral("/yundo-vpn");
        const QString argsFile = m_dir.filePath(QStringLiteral("args"));
        QFile::remove(argsFile);
        QVERIFY(write(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGS_FILE\"\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        LoginItem item(false, program);
        QVERIFY(item.setEnabled(true));

        QProcess gio;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARGS_FILE"), argsFile);
        gio.setProcessEnvironment(env);
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), LoginItem::entryPath()});
        QVERIFY(gio.waitForFinished(10000));
        QCOMPARE(gio.exitCode(), 0);
        const auto started = [&argsFile] {
            QFile args(argsFile);
            return args.open(QIODevice::ReadOnly) ? QString::fromUtf8(args.readAll()) : QString();
        };
        QTRY_COMPARE(started(), program + QStringLiteral("\n--autostart\n"));
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_login_item.moc"
