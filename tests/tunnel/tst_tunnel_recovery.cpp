// The tunnel journal and the recovery at start against the networksetup
// stand-in: what a client killed while connected left in place is undone,
// and nothing else is touched.
#include "ConsoleCapture.h"
#include "RecordingToast.h"
#include "StandInProbe.h"
#include "TiedProcess.h"
#include "TunnelFixtures.h"

#include "base/ProcessPath.h"
#include "tunnel/TunnelJournal.h"
#include "tunnel/TunnelRecovery.h"
#include "tunnel/V2RayCore.h"

#include <QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TunnelFixtures;

// Lets a whole record be a data column in journalFormatIsFixed, since QTest keeps its rows as
// QVariants.
Q_DECLARE_METATYPE(TunnelRecord)

namespace {

// Compared in full with what the toast recorded, so a change to the message has to be made here as
// well.
const QString kRecovered = QStringLiteral("info:检测到上次异常退出，已恢复网络设置");

// Points one service at a SOCKS proxy and waits until the command has ended. The command is found
// through PATH, so initTestCase must have run first, or the system's own networksetup would be
// called.
void setSocks(const QString &service, const QString &host, const QString &port)
{
    QProcess::execute(QStringLiteral("networksetup"), {QStringLiteral("-setsocksfirewallproxy"), service, host, port});
}

} // namespace

// Most tests leave behind what a killed client would (a proxy setting, a running process, a
// journal), run the recovery and look at what remains. The environment is set once for all of
// them, while init() gives each row fresh proxy state and no journal.
class TestTunnelRecovery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The one folder that recover() names as ours. A process started from anywhere else has to
    // survive.
    QString m_coreDir;
    RecordingToast m_toast;
    // Numbers the proxy state files, so that each row starts from its own.
    int m_case = 0;
    // Owns every process started by a test until cleanup(). Holding them by pointer keeps the
    // addresses that startFrom() returned valid when the vector grows.
    std::vector<std::unique_ptr<QProcess>> m_processes;

    // A stand-in for a core: a copy of sleep under the given path.
    QProcess *startFrom(const QString &executable)
    {
        // QFile::copy does not overwrite, and an earlier row may have left a copy at this path. A
        // copy is used because the recovery goes by the path a process runs from, which would
        // otherwise be /bin/sleep.
        QFile::remove(executable);
        if (!QDir().mkpath(QFileInfo(executable).absolutePath()) || !QFile::copy(QStringLiteral("/bin/sleep"), executable))
            return nullptr;
        auto process = std::make_unique<QProcess>();
        tieToTestProcess(*process);
        // Sixty seconds is far longer than any test here waits, so a process that ends early was
        // ended by the recovery.
        process->start(executable, {QStringLiteral("60")});
        if (!process->waitForStarted())
            return nullptr;
        // Ownership moves to the list, and the caller gets a plain pointer that is good until
        // cleanup(). On failure it gets null, which the tests check before using it.
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // Host, port and both services are the same in every record, matching what the tests set with
    // setSocks. The previous values stay empty, as networksetup services have none here.
    TunnelRecord record(qint64 pid, const QString &executable)
    {
        return {{StandInProbe::kWifi, StandInProbe::kLan}, QStringLiteral("127.0.0.1"), 10808, pid, executable};
    }

    TunnelRecovery::Outcome recover()
    {
        return QCoro::waitFor(TunnelRecovery::run(m_toast, {m_coreDir}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Our directory goes in front, so its networksetup is found before the system's, while
        // other programs are still found behind it.
        qputenv("PATH", binDir().toUtf8() + ':' + qgetenv("PATH"));
        // Recovery sets the system proxy this environment chooses: the stand-in.
        qputenv("YUNDO_SYSTEM_PROXY", "networksetup");
        // Sends state files to the temporary directory, so that the journal of a client really in
        // use on this machine is not read or removed.
        qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toUtf8());
        m_coreDir = m_dir.filePath(QStringLiteral("core"));
    }

    void init()
    {
        ++m_case;
        qputenv("NETWORKSETUP_STATE", m_dir.filePath(QStringLiteral("ns-%1.json").arg(m_case)).toUtf8());
        m_toast.calls.clear();
        TunnelJournal::remove();
    }

    // QTest calls this after a failed test too, so no process outlives its row. Killing one that
    // the recovery has already ended does nothing.
    void cleanup()
    {
        for (auto &process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
        m_processes.clear();
    }

    void journalFormatRoundTripsAndRejectsStrangers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // The rows marked valid must all describe record(4242, "/x/xray-core"), because the test
        // compares each decoded one with it.
        QTest::newRow("written by us") << TunnelJournal::encode(record(4242, "/x/xray-core")) << true;
        QTest::newRow("empty") << QByteArray() << false;
        // Without its last three bytes the text is no longer complete JSON, as after a write that
        // was interrupted.
        QTest::newRow("cut off") << TunnelJournal::encode(record(4242, "/x/xray-core")).chopped(3) << false;
        QTest::newRow("pid as text") << QByteArray(R"({"services":[],"host":"127.0.0.1","port":10808,"corePid":"1","coreExecutable":"/x"})") << false;
        // Rounded or cut to 1 this would name a real process, so a pid with a fraction is refused
        // and not converted.
        QTest::newRow("fractional pid") << QByteArray(R"({"services":[],"host":"127.0.0.1","port":10808,"corePid":1.5,"coreExecutable":"/x"})") << false;
        QTest::newRow("port out of range") << QByteArray(R"({"services":[],"host":"127.0.0.1","port":70000,"corePid":1,"coreExecutable":"/x"})") << false;
        QTest::newRow("service not a text") << QByteArray(R"({"services":[1],"host":"127.0.0.1","port":10808,"corePid":1,"coreExecutable":"/x"})") << false;
        // Valid JSON, but not an object, so parsing alone does not make it a record.
        QTest::newRow("an array") << QByteArray("[]") << false;
        // Journals without "previous" stay readable and give a record whose previous values are
        // empty.
        QTest::newRow("an older client's, with no previous values")
            << QByteArray(R"({"services":["Wi-Fi","USB 10/100/1000 LAN"],"host":"127.0.0.1","port":10808,)"
                          R"("corePid":4242,"coreExecutable":"/x/xray-core"})") << true;
        // An unknown field is passed over, so going back to this version after a newer one does
        // not lose the record.
        QTest::newRow("a later client's, with fields unknown here")
            << QByteArray(R"({"services":["Wi-Fi","USB 10/100/1000 LAN"],"host":"127.0.0.1","port":10808,)"
                          R"("corePid":4242,"coreExecutable":"/x/xray-core","kind":"gnome"})") << true;
        QTest::newRow("previous values not an object")
            << QByteArray(R"({"services":[],"host":"127.0.0.1","port":10808,"corePid":1,"coreExecutable":"/x","previous":[]})")
            << false;
        QTest::newRow("a previous value neither text nor null")
            << QByteArray(R"({"services":[],"host":"127.0.0.1","port":10808,"corePid":1,"coreExecutable":"/x","previous":{"mode":1}})")
            << false;
    }

    // The bytes on disk, written down once: a journal one version leaves
    // behind after a crash is read by the next, so these must keep decoding
    // to the same record, and a record must keep encoding to the same bytes.
    void journalFormatIsFixed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TunnelRecord>("record");
        // The keys stand in alphabetical order with no spaces, as compact JSON from Qt is written.
        // With no previous values that key is left out and not written as an empty object.
        QTest::newRow("networksetup services")
            << QByteArray(R"({"coreExecutable":"/x/xray-core","corePid":4242,"host":"127.0.0.1","port":10808,)"
                          R"("services":["Wi-Fi","USB 10/100/1000 LAN"]})")
            << TunnelRecord{{QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100/1000 LAN")},
                            QStringLiteral("127.0.0.1"), 10808, 4242, QStringLiteral("/x/xray-core"), {}};
        // Text outside ASCII is written as plain UTF-8. The backslash and the double quotes within
        // the host are escaped once for JSON, and null stands for a key that had no value of its
        // own, which decodes to nullopt.
        QTest::newRow("a desktop setting and what it held")
            << QByteArray(R"({"coreExecutable":"/home/u/.cache/云豆/xray-core","corePid":31337,)"
                          R"("host":"127.0.0.1","port":10808,"previous":{"mode":"'auto'",)"
                          R"("socks.host":"'proxy.corp \\ \"x\"'","socks.port":null},)"
                          R"("services":["org.gnome.system.proxy"]})")
            << TunnelRecord{{QStringLiteral("org.gnome.system.proxy")},
                            QStringLiteral("127.0.0.1"),
                            10808,
                            31337,
                            QStringLiteral("/home/u/.cache/云豆/xray-core"),
                            {{QStringLiteral("mode"), QStringLiteral("'auto'")},
                             {QStringLiteral("socks.host"), QStringLiteral("'proxy.corp \\ \"x\"'")},
                             {QStringLiteral("socks.port"), std::nullopt}}};
    }

    void journalFormatIsFixed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(TunnelRecord, record);
        // Both directions are checked against the fixed bytes. A round trip alone would still pass
        // if encoder and decoder changed together, and journals already on disk would then be
        // lost.
        const auto decoded = TunnelJournal::decode(bytes);
        QVERIFY(decoded);
        QCOMPARE(*decoded, record);
        QCOMPARE(TunnelJournal::encode(record), bytes);
    }

    // What a desktop setting held goes through the file as it was: texts,
    // and keys that were at their defaults.
    void journalKeepsWhatADesktopSettingHeld()
    {
        TunnelRecord written = record(4242, "/x/xray-core");
        // A desktop setting is recorded as a service by its schema name, in place of the two
        // network services.
        written.services = {QStringLiteral("org.gnome.system.proxy")};
        written.previous = {{QStringLiteral("mode"), QStringLiteral("'auto'")},
                            {QStringLiteral("socks.host"), QStringLiteral("'proxy.corp \\ \"x\"'")},
                            {QStringLiteral("socks.port"), std::nullopt}};
        const auto decoded = TunnelJournal::decode(TunnelJournal::encode(written));
        QVERIFY(decoded);
        QCOMPARE(*decoded, written);
    }

    void journalFormatRoundTripsAndRejectsStrangers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto decoded = TunnelJournal::decode(bytes);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, record(4242, "/x/xray-core"));
    }

    // What is on disk, as read() tells it, and whether a removal for some
    // other core clears it: a record of another core stays, a file that is
    // no record goes.
    void journalReadTellsNoRecordFromUnreadable_data()
    {
        // A null QByteArray and an empty one differ here: the first writes no file, the second,
        // made from "", writes a file of zero bytes.
        QTest::addColumn<QByteArray>("onDisk"); // null: no file
        QTest::addColumn<QString>("read");      // "record", "no record" or "unreadable"
        QTest::addColumn<bool>("keptByOtherRemoval");
        QTest::newRow("no file") << QByteArray() << "no record" << false;
        QTest::newRow("a record") << TunnelJournal::encode(record(4242, "/x/xray-core")) << "record" << true;
        QTest::newRow("an empty file") << QByteArray("") << "unreadable" << false;
        QTest::newRow("cut off") << TunnelJournal::encode(record(4242, "/x/xray-core")).chopped(3) << "unreadable"
                                 << false;
    }

    void journalReadTellsNoRecordFromUnreadable()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, read);
        QFETCH(bool, keptByOtherRemoval);
        if (!onDisk.isNull())
            QVERIFY(writeFile(TunnelJournal::path(), onDisk));
        const auto journal = TunnelJournal::read();
        using Kind = TunnelJournal::ReadError::Kind;
        // The error is looked at just when there is no record. Having no file is the normal case
        // and must not be reported like a damaged one.
        const QString told = journal ? QStringLiteral("record")
            : journal.error().kind == Kind::NoRecord ? QStringLiteral("no record")
                                                     : QStringLiteral("unreadable");
        QCOMPARE(told, read);
        if (journal)
            QCOMPARE(*journal, record(4242, "/x/xray-core"));
        if (read == QLatin1String("unreadable"))
            QVERIFY(!journal.error().reason.isEmpty());
        // The record on disk is for pid 4242, so removing for 99 must leave it. An unreadable file
        // cannot say whose it is and goes in either case.
        TunnelJournal::removeFor(99);
        QCOMPARE(QFile::exists(TunnelJournal::path()), keptByOtherRemoval);
    }

    // Writes and removals asked for one after the other reach the disk in
    // that order, though none of them waits for the one before.
    void journalOperationsRunInTheOrderAsked_data()
    {
        QTest::addColumn<QStringList>("operations"); // "write PID" or "remove PID"
        QTest::addColumn<qint64>("left");            // the pid on disk after them, 0 for none
        QTest::newRow("written, then removed") << QStringList{"write 11", "remove 11"} << qint64(0);
        QTest::newRow("removed, then written") << QStringList{"remove 11", "write 11"} << qint64(11);
        QTest::newRow("the last write holds") << QStringList{"write 11", "write 12"} << qint64(12);
        // Write 11, write 12, remove 11 leaves 12: the removal compares the pid with the one on
        // disk when its turn comes. Removing without looking would delete the record of the core
        // now running.
        QTest::newRow("an older core's removal spares a newer record")
            << QStringList{"write 11", "write 12", "remove 11"} << qint64(12);
    }

    void journalOperationsRunInTheOrderAsked()
    {
        QFETCH(QStringList, operations);
        QFETCH(qint64, left);
        for (const QString &operation : operations) {
            const qint64 pid = operation.section(QLatin1Char(' '), 1).toLongLong();
            if (operation.startsWith(QLatin1String("write")))
                TunnelJournal::writeInOrder(record(pid, "/x/xray-core"));
            else
                TunnelJournal::removeForInOrder(pid);
        }
        // The calls above return before their work reaches the disk, so reading without this wait
        // could find any state in between.
        TunnelJournal::settled().waitForFinished();
        const auto journal = TunnelJournal::read();
        const TunnelRecord *found = journal ? &journal.value() : nullptr;
        // Without a record the pid counts as 0, which is what the rows give for an empty disk.
        QCOMPARE(found ? found->corePid : 0, left);
    }

    void nothingLeftDoesNothing()
    {
        ConsoleCapture console;
        const auto outcome = recover();
        QVERIFY(!outcome.found);
        QVERIFY(m_toast.calls.isEmpty());
        // An ordinary start leaves no trace of the recovery in the log either.
        QVERIFY(!console.text().contains(QStringLiteral("[TunnelRecovery]")));
    }

    void leftoverProxyAndCoreAreUndone_data()
    {
        QTest::addColumn<bool>("lanPointedElsewhere");
        QTest::newRow("both services still ours") << false;
        QTest::newRow("one pointed at another proxy since") << true;
    }

    void leftoverProxyAndCoreAreUndone()
    {
        QFETCH(bool, lanPointedElsewhere);
        // Inside m_coreDir, which recover() passes on: the process has to match the record and
        // also lie in a folder of ours before it is ended.
        const QString core = m_coreDir + QStringLiteral("/xray-core");
        QProcess *orphan = startFrom(core);
        QVERIFY(orphan);
        setSocks(StandInProbe::kWifi, QStringLiteral("127.0.0.1"), QStringLiteral("10808"));
        setSocks(StandInProbe::kLan, QStringLiteral("127.0.0.1"), QStringLiteral("10808"));
        // Plays a user who chose another proxy after the crash. The journal still names this
        // service, so just the current setting can show that it is no longer ours.
        if (lanPointedElsewhere)
            setSocks(StandInProbe::kLan, QStringLiteral("10.9.8.7"), QStringLiteral("1080"));
        QVERIFY(TunnelJournal::write(record(orphan->processId(), core)));

        ConsoleCapture console;
        const auto outcome = recover();
        QVERIFY(outcome.found && !outcome.unreadable);
        QVERIFY(outcome.coreStopped);
        // The recovery reports the core as stopped, but QProcess learns of the end through the
        // event loop, so the state is polled and not read once.
        QTRY_COMPARE_WITH_TIMEOUT(orphan->state(), QProcess::NotRunning, 3000);
        QVERIFY(StandInProbe::socksOf(StandInProbe::kWifi).contains(QStringLiteral("Enabled: No")));
        const QString lan = StandInProbe::socksOf(StandInProbe::kLan);
        // The other proxy stays on with its server and port unchanged, and the outcome names the
        // service as left alone, while Wi-Fi is still switched off above.
        if (lanPointedElsewhere) {
            QVERIFY2(lan.contains(QStringLiteral("Enabled: Yes\nServer: 10.9.8.7\nPort: 1080")), qPrintable(lan));
            QCOMPARE(outcome.leftAlone, QStringList{StandInProbe::kLan});
        } else {
            QVERIFY(lan.contains(QStringLiteral("Enabled: No")));
        }
        // The journal goes once its contents are dealt with, so the next start does not repeat the
        // work or the message.
        QVERIFY(!QFile::exists(TunnelJournal::path()));
        QCOMPARE(m_toast.calls, QStringList{kRecovered});
        QVERIFY(console.text().contains(QStringLiteral("[TunnelRecovery] 已结束上次遗留的代理核心")));
    }

    // The client at start looks for its core in every folder it may have
    // run it from: the runtime directory's, the state directory's, and
    // /tmp's of earlier versions, whose journals name that path.
    void coreFromAnyOfOurFoldersIsEnded_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("the runtime directory's") << "run/yundo-vpn";
        QTest::newRow("the state directory's") << "state/yundo-vpn/core";
        // The folder in /tmp carries the effective user id, so the row has to build its name at
        // run time.
        QTest::newRow("an earlier version's, in /tmp") << QStringLiteral("tmp/yundo-vpn-%1").arg(::geteuid());
    }

    void coreFromAnyOfOurFoldersIsEnded()
    {
        QFETCH(QString, folder);
        const QString run = m_dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(run));
        // The XDG specification wants the runtime directory open to its owner alone, and mkpath
        // leaves the mode to the umask.
        QCOMPARE(::chmod(QFile::encodeName(run).constData(), 0700), 0);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        // Asked while the variables above point into the temporary directory. TMPDIR is unset
        // right after, so that it does not reach the processes and files that follow.
        const QStringList known = V2RayCore::knownWorkingDirectories();
        qunsetenv("TMPDIR");

        const QString core = m_dir.filePath(folder + QStringLiteral("/xray-core"));
        QProcess *orphan = startFrom(core);
        QVERIFY(orphan);
        QVERIFY(TunnelJournal::write(record(orphan->processId(), core)));
        // Takes the whole list of known folders and not m_coreDir, since that list is what this
        // test is about.
        const auto outcome = QCoro::waitFor(TunnelRecovery::run(m_toast, known));
        QVERIFY(outcome.coreStopped);
        QTRY_COMPARE_WITH_TIMEOUT(orphan->state(), QProcess::NotRunning, 3000);
    }

    void processThatIsNotOurCoreIsNotKilled_data()
    {
        QTest::addColumn<bool>("sameNameElsewhere");
        // Here the pid in the journal is alive, but it runs bin/sleep while the record names
        // xray-core, as when the system gives an old number to a new program.
        QTest::newRow("id reused by another program") << false;
        // Here the pid and the path both match the record, and the folder alone tells that the
        // process is not ours.
        QTest::newRow("a core outside our core directory") << true;
    }

    void processThatIsNotOurCoreIsNotKilled()
    {
        QFETCH(bool, sameNameElsewhere);
        const QString elsewhere = m_dir.filePath(QStringLiteral("other/xray-core"));
        QProcess *stranger = sameNameElsewhere ? startFrom(elsewhere) : startFrom(m_dir.filePath(QStringLiteral("bin/sleep")));
        QVERIFY(stranger);
        const QString recorded = sameNameElsewhere ? elsewhere : m_coreDir + QStringLiteral("/xray-core");
        QVERIFY(TunnelJournal::write(record(stranger->processId(), recorded)));

        const auto outcome = recover();
        QVERIFY(outcome.found);
        QVERIFY(!outcome.coreStopped);
        // Gives a signal sent by mistake the time to take effect and QProcess the time to notice
        // it; checked at once, the state could still read Running.
        QTest::qWait(200);
        QCOMPARE(stranger->state(), QProcess::Running);
        // Sparing the process does not stop the rest: the record is used up and the message about
        // the restored settings still appears.
        QVERIFY(!QFile::exists(TunnelJournal::path()));
        QCOMPARE(m_toast.calls, QStringList{kRecovered});
    }

    void unreadableRecordIsRemovedNotTrusted()
    {
        // The proxy is set exactly as a record of ours would describe it, so if it is still on
        // afterwards, the broken record was not acted upon.
        setSocks(StandInProbe::kWifi, QStringLiteral("127.0.0.1"), QStringLiteral("10808"));
        // Cut off after "host":, yet the service name before it is complete. A reader that kept
        // the parts it could make out would find Wi-Fi to switch off.
        QVERIFY(writeFile(TunnelJournal::path(), "{\"services\":[\"Wi-Fi\"],\"host\":"));
        ConsoleCapture console;
        const auto outcome = recover();
        QVERIFY(outcome.found && outcome.unreadable);
        QVERIFY(!QFile::exists(TunnelJournal::path()));
        QVERIFY(console.text().contains(QStringLiteral("[TunnelRecovery] 上次的连接记录无法读取，已删除")));
        // Nothing it names is acted on.
        QVERIFY(StandInProbe::socksOf(StandInProbe::kWifi).contains(QStringLiteral("Enabled: Yes")));
        // Nothing was restored, so the user is told nothing; the log line above is the one trace.
        QVERIFY(m_toast.calls.isEmpty());
    }
};

// The recovery's coroutine and the QProcess signals need an event loop but no display, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestTunnelRecovery)
#include "tst_tunnel_recovery.moc"
