// Ending processes that may not want to end: SIGTERM, the grace time, then
// SIGKILL, for a child process and for one known only by its id. Real
// processes: sleep, and a shell that ignores SIGTERM.
#include "TiedProcess.h"

#include "base/ProcessEnd.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

// A process that sleeps, and with ignoresTerm shrugs SIGTERM off (an ignored
// signal stays ignored across exec).
void startSleeper(QProcess &process, bool ignoresTerm)
{
    tieToTestProcess(process);
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), ignoresTerm ? QStringLiteral("trap '' TERM; exec sleep 30")
                                                     : QStringLiteral("exec sleep 30")});
    QVERIFY(process.waitForStarted());
    // The trap is set once the shell has run it: until then SIGTERM would end it.
    QTest::qWait(200);
}

} // namespace

class TestProcessEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsByIdWithTheSignalItNeeds_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::addColumn<int>("signal");
        QTest::newRow("ends on SIGTERM") << false << int(SIGTERM);
        QTest::newRow("ignores SIGTERM: SIGKILL after the grace time") << true << int(SIGKILL);
    }

    void endsByIdWithTheSignalItNeeds()
    {
        QFETCH(bool, ignoresTerm);
        QFETCH(int, signal);
        QProcess process;
        startSleeper(process, ignoresTerm);
        QElapsedTimer clock;
        clock.start();
        const bool ended = QCoro::waitFor(
            ProcessEnd::end(process.processId(), [&process] { return process.state() != QProcess::NotRunning; }));
        QVERIFY(ended);
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
        // SIGKILL only once the grace time has passed, SIGTERM's end well before it.
        if (ignoresTerm)
            QVERIFY(clock.elapsed() >= ProcessEnd::kGrace.count());
        else
            QVERIFY(clock.elapsed() < ProcessEnd::kGrace.count());
    }

    void leavesAProcessThatIsNoLongerTheOneMeant()
    {
        QProcess process;
        startSleeper(process, false);
        QVERIFY(!QCoro::waitFor(ProcessEnd::end(process.processId(), [] { return false; })));
        QVERIFY(!process.waitForFinished(300));
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        process.waitForFinished();
    }

    void endsAndDeletesAChild_data()
    {
        QTest::addColumn<bool>("eventLoopRuns");
        QTest::newRow("in the background while the event loop runs") << true;
        QTest::newRow("waited for once no event loop runs") << false;
    }

    // The child ignores SIGTERM, so either way it takes SIGKILL to end it.
    void endsAndDeletesAChild()
    {
        QFETCH(bool, eventLoopRuns);
        auto *process = new QProcess;
        startSleeper(*process, true);
        const qint64 pid = process->processId();
        QPointer<QProcess> watched(process);
        if (eventLoopRuns) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                ProcessEnd::endAndDelete(process);
                loop.quit();
            });
            loop.exec();
            // Not waited for: the call returned with the child still there.
            QVERIFY(watched);
            QTRY_VERIFY_WITH_TIMEOUT(!watched, 5000);
        } else {
            ProcessEnd::endAndDelete(process);
            QVERIFY(!watched);
        }
        QVERIFY(!stillRuns(pid));
    }
};

QTEST_GUILESS_MAIN(TestProcessEnd)
#include "tst_process_end.moc"
