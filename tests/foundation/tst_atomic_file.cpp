// Files replaced whole: written beside the target and renamed over it, so
// that a failure leaves the target as it was and a program running from the
// target is never written into.
#include "TiedProcess.h"

#include "base/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writePlain(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Bytes no two runs share, more than one piece of a copy.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Writes or copies bytes to the target, as the row asks.
Result<> replace(bool copy, const QString &target, const QByteArray &bytes, const QTemporaryDir &scratch)
{
    if (!copy)
        return AtomicFile::write(target, bytes);
    const QString sourcePath = scratch.filePath(QStringLiteral("source"));
    if (!writePlain(sourcePath, bytes))
        return Failure{QStringLiteral("source not written")};
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("source not opened")};
    return AtomicFile::copy(target, source);
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void both_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("write") << false;
        QTest::newRow("copy") << true;
    }

    void replacesALongerFileWholeAndLeavesNothingBeside_data() { both_data(); }
    void replacesALongerFileWholeAndLeavesNothingBeside()
    {
        QFETCH(bool, copy);
        QTemporaryDir dir;
        QTemporaryDir scratch;
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writePlain(target, QByteArray(2'000'000, 'x')));
        const QByteArray bytes = randomBytes(700'000);
        const Result<> done = replace(copy, target, bytes, scratch);
        QVERIFY2(done.ok(), done.ok() ? "" : qPrintable(done.error()));
        QCOMPARE(readFile(target), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("target")});
    }

    // The rename fails (a directory stands at the target): what was there
    // stays, nothing is left beside it, and the reason names the target.
    void failureLeavesTheTargetAsItWas_data() { both_data(); }
    void failureLeavesTheTargetAsItWas()
    {
        QFETCH(bool, copy);
        QTemporaryDir dir;
        QTemporaryDir scratch;
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
        QVERIFY(writePlain(target + QStringLiteral("/inside"), "before"));
        const Result<> done = replace(copy, target, "after", scratch);
        QVERIFY(!done.ok());
        QVERIFY2(done.error().startsWith(QStringLiteral("cannot write ") + target + QStringLiteral(": ")),
                 qPrintable(done.error()));
        QCOMPARE(readFile(target + QStringLiteral("/inside")), QByteArray("before"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("target")});
    }

    // The reason for the rename: Linux refuses writes into an executable
    // that runs (ETXTBSY); the running program keeps its old file.
    void replacesAnExecutableThatRuns_data() { both_data(); }
    void replacesAnExecutableThatRuns()
    {
        QFETCH(bool, copy);
        QTemporaryDir dir;
        QTemporaryDir scratch;
        const QString program = dir.filePath(QStringLiteral("sleeper"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess running;
        tieToTestProcess(running);
        running.start(program, {QStringLiteral("30")});
        QVERIFY(running.waitForStarted());
        QVERIFY(!writePlain(program, "#!/bin/sh\n")); // what a plain write meets
        const Result<> done = replace(copy, program, "#!/bin/sh\n", scratch);
        QVERIFY2(done.ok(), done.ok() ? "" : qPrintable(done.error()));
        QCOMPARE(readFile(program), QByteArray("#!/bin/sh\n"));
        QCOMPARE(running.state(), QProcess::Running);
        running.kill();
        running.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
