// The tie between the test harness and the processes it starts: a test
// process that crashes (here: killed outright, so nothing of its own runs on
// the way out) takes the backend, the line servers and the cores it started
// with it.
#include "TiedProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

const char *const kCrashMode = "--start-and-crash";

// The stand-in for a test: starts a long-running child as the harness does,
// names it, and dies without cleaning up.
int startAndCrash(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess child;
    tieToTestProcess(child);
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    if (!child.waitForStarted())
        return 1;
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    ::raise(SIGKILL);
    return 0;
}

} // namespace

class TestTiedProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void childEndsWithACrashedTestProcess()
    {
        QProcess test;
        test.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kCrashMode)});
        QVERIFY(test.waitForFinished(10000));
        QCOMPARE(test.exitStatus(), QProcess::CrashExit);
        bool ok = false;
        const qint64 child = test.readAllStandardOutput().trimmed().toLongLong(&ok);
        QVERIFY(ok && child > 0);
        const bool ended = QTest::qWaitFor([child] { return !stillRuns(child); }, 5000);
        if (!ended)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        QVERIFY2(ended, "the child outlived the test process that started it");
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kCrashMode) == 0)
        return startAndCrash(argc, argv);
    QCoreApplication app(argc, argv);
    TestTiedProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tied_process.moc"
