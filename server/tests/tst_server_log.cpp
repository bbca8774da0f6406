// The server's log, in process: lines gathered from many threads reach the
// file whole, stamped and in each thread's order, once flushed or on the
// loop's next turn; warnings at once; rotation falls between lines.
#include "foundation/ServerLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line as an operator reads it: the local time, then the message.
const QRegularExpression stampedLine(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (warning: )?[^\n]+$)"));

// Logs `count` numbered lines from each of `threads` threads at once.
void logFromThreads(int threads, int count, const QString &tag)
{
    QList<QThread *> started;
    for (int t = 0; t < threads; ++t) {
        started << QThread::create([t, count, tag] {
            for (int i = 0; i < count; ++i)
                qInfo().noquote() << QStringLiteral("%1 thread %2 line %3").arg(tag).arg(t).arg(i);
        });
        started.last()->start();
    }
    for (QThread *thread : std::as_const(started)) {
        thread->wait();
        delete thread;
    }
}

} // namespace

class TestServerLog : public QObject
{
    Q_OBJECT

private slots:
    void linesFromManyThreadsArriveWholeAndInOrder()
    {
        const QString path = m_dir.filePath(QStringLiteral("whole.log"));
        QVERIFY(ServerLog::writeTo(path, 64 * 1024 * 1024, 1));
        logFromThreads(4, 2000, QStringLiteral("whole"));
        ServerLog::flush();
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.last(), QByteArray()); // ends with a whole line
        QList<int> next(4, 0);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString line = QString::fromUtf8(lines[i]);
            QVERIFY2(stampedLine.match(line).hasMatch(), qPrintable(line));
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral(" whole thread (\\d) line (\\d+)$")).match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int thread = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next[thread]++);
        }
        QCOMPARE(next, QList<int>(4, 2000));
    }

    // Nobody calls flush(): the event loop writes what was gathered, and a
    // warning does not wait for it.
    void linesGoOutWithoutAFlush()
    {
        const QString path = m_dir.filePath(QStringLiteral("unflushed.log"));
        QVERIFY(ServerLog::writeTo(path, 64 * 1024 * 1024, 1));
        qWarning() << "disk almost full";
        QVERIFY(contents(path).contains(" warning: disk almost full\n"));
        logFromThreads(1, 1, QStringLiteral("routine"));
        QTRY_VERIFY(contents(path).contains(" routine thread 0 line 0\n"));
    }

    // Files stay within their size, never split a line, and the newest lines
    // are in the newest file.
    void rotationFallsBetweenLines()
    {
        const QString path = m_dir.filePath(QStringLiteral("rotated.log"));
        QVERIFY(ServerLog::writeTo(path, 1024, 2));
        logFromThreads(3, 300, QStringLiteral("rotated"));
        ServerLog::flush();
        for (const QString &name : {path, path + QStringLiteral(".1"), path + QStringLiteral(".2")}) {
            const QByteArray text = contents(name);
            QVERIFY2(!text.isEmpty() && text.size() <= 1024, qPrintable(name));
            QVERIFY(text.endsWith('\n'));
            for (const QByteArray &line : text.chopped(1).split('\n'))
                QVERIFY2(stampedLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".3")));
        QVERIFY(contents(path).contains(" line 299\n"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestServerLog)
#include "tst_server_log.moc"
