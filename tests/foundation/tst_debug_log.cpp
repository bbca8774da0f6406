// The support log: the rotated file keeps the newest lines within its cap,
// files and folder are owner-only, and credentials are masked both in the
// file and on the console.
#include "ConsoleCapture.h"

#include "utils/DebugLog.h"
#include "utils/LogRedaction.h"
#include "utils/RotatingLogFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The mask 07777 keeps the set-id and sticky bits beside the nine permission bits, so a stray one
// of those fails a comparison too. A path that stat cannot read gives -1, which equals no mode: a
// missing file fails the check.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it, so the tests
// check existence apart where the difference matters.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Index 0 is the file being written and higher numbers are older ones: client.log, then
// client.log.1, then client.log.2.
QString numbered(const QString &path, int index)
{
    return index == 0 ? path : path + QLatin1Char('.') + QString::number(index);
}

} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Remembered texts belong to the process, not to a test object. Qt Test calls this after each
    // row, so a secret from one row is not masked in the next.
    void cleanup() { LogRedaction::forgetAllForTesting(); }

    void rotationKeepsTheNewestLinesWithinTheCap_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("padding");
        // A line is 5 digits, a space, 40 x and the newline the log adds: 47 bytes. A 1024-byte
        // file takes 21 of them (987 bytes), so three files keep at most 63 of the 200 lines.
        QTest::newRow("three files") << 1024 << 3 << 200 << 40;
        // With 27 bytes to a line, at most 9 fit into 256 bytes. There is no older file to rotate
        // into, so the earlier lines are dropped.
        QTest::newRow("one file") << 256 << 1 << 50 << 20;
        // 5 + 1 + 57 + 1 is 64 bytes, exactly the cap: a full file is allowed, and each line gets
        // a file of its own.
        QTest::newRow("a line fills a file") << 64 << 3 << 9 << 57;
    }

    void rotationKeepsTheNewestLinesWithinTheCap()
    {
        QFETCH(int, cap);
        QFETCH(int, files);
        QFETCH(int, lines);
        QFETCH(int, padding);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("client.log"));
        RotatingLogFile log(path, cap, files);
        for (int i = 0; i < lines; ++i)
            QVERIFY(log.append(QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(padding, 'x')));

        QList<int> kept; // oldest first
        // From the highest number down to the current file, so that the line numbers collected in
        // kept run upwards.
        for (int index = files - 1; index >= 0; --index) {
            const QString file = numbered(path, index);
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(modeOf(file), 0600);
            const QByteArray bytes = contents(file);
            QVERIFY2(bytes.size() <= cap, qPrintable(QStringLiteral("%1 has %2 bytes").arg(file).arg(bytes.size())));
            // The newline that ends the file leaves an empty last piece, which is no line.
            for (const QByteArray &line : bytes.split('\n'))
                if (!line.isEmpty())
                    kept << line.left(5).toInt();
        }
        // The count includes the current file: with three files the highest suffix is .2, and .3
        // must not appear.
        QVERIFY(!QFile::exists(numbered(path, files)));
        // The newest line is in the current file, and nothing between the
        // oldest kept line and it went missing.
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept.last(), lines - 1);
        // A step of exactly one between neighbours catches a lost line, a repeated one and files
        // in the wrong order alike.
        for (int i = 1; i < kept.size(); ++i)
            QCOMPARE(kept.at(i), kept.at(i - 1) + 1);
    }

    // The newline counts towards the cap: of 100 bytes 31 stay, and with the newline the file has
    // its 32. That file is then full, so the second line moves it to .1 and starts a new one.
    void aLineLongerThanTheCapIsCut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("client.log"));
        RotatingLogFile log(path, 32, 2);
        QVERIFY(log.append(QByteArray(100, 'a')));
        QVERIFY(log.append(QByteArray(100, 'b')));
        QCOMPARE(contents(path), QByteArray(31, 'b') + '\n');
        QCOMPARE(contents(numbered(path, 1)), QByteArray(31, 'a') + '\n');
    }

    void anOlderFileIsKeptAndMadeOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("client.log"));
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("from before\n");
        older.close();
        // Set explicitly, because the mode of a newly created file depends on the umask. The log
        // has to turn this 0644 into 0600.
        QVERIFY(older.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        RotatingLogFile log(path);
        QVERIFY(log.append("now"));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(contents(path), QByteArray("from before\nnow\n"));
    }

    void credentialsAreMasked_data()
    {
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        const QString token = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        QTest::newRow("token inside a line") << QStringList{token} << QStringLiteral("token=%1;").arg(token)
                                             << QStringLiteral("token=***;");
        QTest::newRow("every occurrence") << QStringList{QStringLiteral("hunter22")}
                                          << QStringLiteral("hunter22 and hunter22") << QStringLiteral("*** and ***");
        // Were the shorter text replaced first, [password1] would become [***word1] and the longer
        // one would no longer match. The row remembers the shorter one first to show that the
        // order of remembering does not decide.
        QTest::newRow("a secret inside a longer one is masked whole")
            << QStringList{QStringLiteral("pass"), QStringLiteral("password1")} << QStringLiteral("[password1]")
            << QStringLiteral("[***]");
        QTest::newRow("a user name that is no e-mail") << QStringList{QStringLiteral("张三")}
                                                       << QStringLiteral("用户 张三") << QStringLiteral("用户 ***");
        // Three letters are ignored here while the two characters of the user name above are
        // masked, so the limit is not a plain count of characters.
        QTest::newRow("too short to be remembered") << QStringList{QStringLiteral("abc")}
                                                    << QStringLiteral("abcdef") << QStringLiteral("abcdef");
        QTest::newRow("e-mail addresses, remembered or not")
            << QStringList{} << QStringLiteral("to a.b+c@mail.example.co.uk, x@y.cn")
            << QStringLiteral("to ***, ***");
        // A long session forgets its oldest texts; a longer one (remembered
        // after a shorter one it contains) still goes first.
        QStringList many;
        // Two-digit numbers, secret-00 to secret-32. With the text added below there are 34, and
        // the expected line shows the first two forgotten, which leaves 32.
        for (int i = 0; i < 33; ++i)
            many << QStringLiteral("secret-%1").arg(i, 2, 10, QLatin1Char('0'));
        many << QStringLiteral("secret-32-and-more");
        QTest::newRow("the oldest are forgotten")
            << many << QStringLiteral("secret-00 secret-01 secret-02 secret-32-and-more secret-32")
            << QStringLiteral("secret-00 secret-01 *** *** ***");
        QTest::newRow("nothing to mask") << QStringList{QStringLiteral("secret-token")}
                                         << QStringLiteral("请求地址:http://127.0.0.1:18199/ssr/line/list")
                                         << QStringLiteral("请求地址:http://127.0.0.1:18199/ssr/line/list");
    }

    void credentialsAreMasked()
    {
        QFETCH(QStringList, remembered);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        for (const QString &secret : remembered)
            LogRedaction::remember(secret);
        QCOMPARE(LogRedaction::apply(line), expected);
    }

    // Installed as the client installs it: the console and the file carry
    // the same masked line; the default cap and file count hold.
    void theInstalledHandlerFeedsConsoleAndFile()
    {
        QTemporaryDir dir;
        // Neither folder exists yet: install creates both levels, and the inner one must be closed
        // to others.
        const QString logDir = dir.filePath(QStringLiteral("state/yundo-vpn"));
        // In place before the handler is installed and kept beyond its removal, so it also hears
        // the line written after uninstall.
        ConsoleCapture console;
        QVERIFY(DebugLog::install(logDir));
        QCOMPARE(modeOf(logDir), 0700);

        const QString token = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00");
        LogRedaction::remember(token);
        // The token is masked because it was remembered, the address by its form alone.
        qDebug().noquote() << QStringLiteral("登录成功 %1 rider@example.com").arg(token);
        const QString path = logDir + QLatin1Char('/') + DebugLog::kFileName;
        QCOMPARE(console.lines(), QStringList{QStringLiteral("登录成功 *** ***")});
        const QByteArray first = contents(path);
        // What stands before the level letter varies from run to run, so only the end of the line
        // is compared.
        QVERIFY2(first.endsWith(QStringLiteral(" D 登录成功 *** ***\n").toUtf8()), first.constData());
        QCOMPARE(modeOf(path), 0600);

        // About 2.5 MB of console: three files, none over 1 MiB.
        const QString filler(1000, QLatin1Char('-'));
        // 2600 lines of more than 1000 bytes overflow two files of 1 MiB (2,097,152 bytes) but fit
        // into three. So the file .2 must exist and .3 must not.
        for (int i = 0; i < 2600; ++i)
            qWarning().noquote() << filler;
        for (int index = 0; index < 3; ++index) {
            const QString file = numbered(path, index);
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QVERIFY(QFileInfo(file).size() <= RotatingLogFile::kDefaultMaxBytes);
            QCOMPARE(modeOf(file), 0600);
        }
        QVERIFY(!QFile::exists(numbered(path, 3)));
        QVERIFY(contents(path).endsWith(" W " + filler.toUtf8() + '\n'));

        DebugLog::uninstall();
        const qint64 size = QFileInfo(path).size();
        qDebug() << "after uninstall";
        // A new QFileInfo, since an existing one may answer with the size it cached.
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(console.lines().last(), QStringLiteral("after uninstall"));
    }
};

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debug_log.moc"
