// The real client as a process: ended by a signal or killed while connected,
// started again, and started twice. A loopback backend on the product's port;
// the real core; the networksetup stand-in with a state file of the suite's
// own. Where the test must look inside or press a control, the client is
// bench_client: the client's own start-up with a few hooks on standard input
// and output.
#include "ScriptedBackend.h"
#include "StandInProbe.h"
#include "TiedProcess.h"

#include "base/ProcessPath.h"
#include "tunnel/TunnelJournal.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

class TestClientRestart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptedBackend m_backend;
    int m_case = 0;
    QString m_caseDir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess m_sessionBus;
    QString m_sessionBusAddress;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_caseDir + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_caseDir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_caseDir + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_caseDir + QStringLiteral("/run"));
        env.insert(QStringLiteral("TMPDIR"), m_caseDir + QStringLiteral("/tmp"));
        if (!m_sessionBusAddress.isEmpty()) {
            // The same bus plays the system bus, where yundo-wake plays logind.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionBusAddress);
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_sessionBusAddress);
        }
        return env;
    }

    QProcess *start(const QString &program, const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        tieToTestProcess(*process);
        process->start(program, arguments);
        if (!process->waitForStarted())
            return nullptr;
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    QProcess *startClient(const QStringList &arguments = {}) { return start(QStringLiteral(YUNDO_CLIENT), arguments); }

    // Clients of this case are signed in: a session bus of the case's own
    // with an unlocked keyring that holds a login token.
    bool signIn()
    {
        m_sessionBus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                          QStringLiteral("--print-address=1")});
        if (!m_sessionBus.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_sessionBus.canReadLine() && clock.elapsed() < 10000)
            m_sessionBus.waitForReadyRead(100);
        m_sessionBusAddress = QString::fromUtf8(m_sessionBus.readLine().trimmed());
        QProcess keyring;
        keyring.setProcessEnvironment(environment());
        keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        keyring.write("test-keyring");
        keyring.closeWriteChannel();
        if (!keyring.waitForFinished(10000))
            return false;
        QProcess token;
        token.setProcessEnvironment(environment());
        token.start(QStringLiteral(KEYRING_TOKEN), {QStringLiteral("token-of-the-demo-user")});
        return token.waitForFinished(10000) && token.exitStatus() == QProcess::NormalExit && token.exitCode() == 0;
    }

    // Reads a client's console until the line shows up; without it, prints
    // what the client said instead.
    static bool saysSoon(QProcess *client, QByteArray &console, const QByteArray &line, int limitMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!(console += client->readAllStandardError()).contains(line) && clock.elapsed() < limitMs)
            QTest::qWait(50);
        if (console.contains(line))
            return true;
        qWarning().noquote() << "the client never said" << QString::fromUtf8(line) << "but:\n" + QString::fromUtf8(console);
        return false;
    }

    QProcess *startDrivenClient() { return start(QStringLiteral(BENCH_CLIENT)); }

    // Sends a command to a driven client and returns its answer, the next line
    // on its standard output that starts with the expected word.
    static QByteArray ask(QProcess *client, const QByteArray &command, const QByteArray &answer)
    {
        client->write(command + '\n');
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            while (client->canReadLine()) {
                const QByteArray line = client->readLine().trimmed();
                if (line.startsWith(answer))
                    return line;
            }
            if (!client->waitForReadyRead(100) && client->state() != QProcess::Running)
                break;
        }
        return {};
    }

    // Stores a login and the chosen line the way the client does.
    bool seedLogin()
    {
        QProcess *seed = start(QStringLiteral(BENCH_CLIENT), {QStringLiteral("--seed"), QStringLiteral("7")});
        if (!seed)
            return false;
        seed->write("scripted-token\n");
        seed->closeWriteChannel();
        return seed->waitForFinished(30000) && seed->exitCode() == 0;
    }

    static bool instanceAnswers(const QString &socket)
    {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(200);
    }

    // The windowless client, connected; nullptr when it did not get there.
    QProcess *connectedProbe()
    {
        QProcess *probe = start(QStringLiteral(TUNNEL_PROBE),
                                {m_backend.server.baseUrl(), m_caseDir + QStringLiteral("/probe.ini")});
        if (!probe)
            return nullptr;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!(out += probe->readAllStandardOutput()).contains("connected") && clock.elapsed() < 30000)
            QTest::qWait(50);
        if (out.contains("connected"))
            return probe;
        qWarning().noquote() << "the probe did not connect:\n" + QString::fromUtf8(probe->readAllStandardError());
        return nullptr;
    }

    static TunnelRecord journal()
    {
        const auto read = TunnelJournal::read();
        const TunnelRecord *record = read ? &read.value() : nullptr;
        return record ? *record : TunnelRecord{};
    }

    static void kill(QProcess *process, int signal)
    {
        ::kill(static_cast<pid_t>(process->processId()), signal);
        process->waitForFinished(10000);
    }

    static bool runs(qint64 pid, const QString &executable)
    {
        const QString running = ProcessPath::executableOf(pid);
        return !running.isEmpty() && running.startsWith(executable);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The product's port, where the client looks first. Recovery needs no
        // backend, so a port held by another program only costs the client
        // its backend here.
        if (!m_backend.server.listen(QHostAddress::LocalHost, 18199)) {
            qWarning("port 18199 is in use; the backend listens elsewhere");
            QVERIFY(m_backend.server.listen());
        }
        qputenv("PATH", QCoreApplication::applicationDirPath().toUtf8() + ':' + qgetenv("PATH"));
        // The clients set the stand-in's proxy, which this suite reads.
        qputenv("YUNDO_SYSTEM_PROXY", "networksetup");
    }

    void init()
    {
        m_caseDir = m_dir.filePath(QString::number(++m_case));
        for (const char *sub : {"home", "config", "state", "run", "tmp"})
            QVERIFY(QDir().mkpath(m_caseDir + QLatin1Char('/') + QLatin1String(sub)));
        ::chmod(QFile::encodeName(m_caseDir + QStringLiteral("/run")).constData(), 0700);
        // This process reads the same stand-in state and journal as the clients.
        qputenv("NETWORKSETUP_STATE", (m_caseDir + QStringLiteral("/networksetup.json")).toUtf8());
        qputenv("XDG_STATE_HOME", (m_caseDir + QStringLiteral("/state")).toUtf8());
        m_backend.reset();
    }

    void cleanup()
    {
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
            }
        }
        m_processes.clear();
        if (m_sessionBus.state() != QProcess::NotRunning) {
            // The keyring ends with its bus.
            m_sessionBus.terminate();
            m_sessionBus.waitForFinished(10000);
        }
        m_sessionBusAddress.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    // Three sessions of the signed-in client, each ended by SIGTERM as the
    // desktop ends them: started at login after one that ended accelerating
    // (and woken from sleep with its proxy switched off meanwhile), started by
    // hand, started at login after one that ended disconnected.
    void startAtLoginSwitchesOnWhatTheLastSessionEndedWith()
    {
        QVERIFY(signIn());
        QSettings preferences(m_caseDir + QStringLiteral("/config/yundo/yundo-vpn.conf"), QSettings::IniFormat);
        preferences.setValue(QStringLiteral("defLineId"), QStringLiteral("7"));
        preferences.setValue(QStringLiteral("lastSessionMode"), QStringLiteral("2")); // global, accelerating
        preferences.sync();

        QProcess *client = startClient({QStringLiteral("--autostart")});
        QVERIFY(client);
        QByteArray console;
        QVERIFY(saysSoon(client, console, "[Autostart] 上次退出时正在加速，自动开启加速"));
        // No tray here to wait in: the window shows.
        QVERIFY(console.contains("[Autostart] 开机自动启动，没有系统托盘，显示主窗口"));
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere() && StandInProbe::socksPortOpen(), 20000);
        QCOMPARE(m_backend.configRequests(), QStringList{QStringLiteral("/ssr/ssr-line/v2rayConfig/7/2")});

        // A wake after the proxy was switched off behind the client's back,
        // once the client listens for it: it subscribes after setting the proxy.
        QVERIFY(saysSoon(client, console, "[WakeEvents] 已开始监听系统睡眠恢复"));
        QCOMPARE(QProcess::execute(QStringLiteral("networksetup"), {QStringLiteral("-setsocksfirewallproxystate"),
                                                                   StandInProbe::kWifi, QStringLiteral("off")}),
                 0);
        QProcess *wake = start(QStringLiteral(YUNDO_WAKE));
        QVERIFY(wake && wake->waitForFinished(10000));
        QCOMPARE(wake->exitCode(), 0);
        QVERIFY(saysSoon(client, console, "[Tunnel] 加速连接已恢复"));
        QVERIFY(console.contains("[Tunnel] 系统已从睡眠中恢复，检查加速连接"));
        QVERIFY(StandInProbe::proxySetEverywhere());
        kill(client, SIGTERM);
        QCOMPARE(client->exitCode(), 0);
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        preferences.sync();
        QCOMPARE(preferences.value(QStringLiteral("lastSessionMode")).toString(), QStringLiteral("2"));

        // By hand: the home screen comes up disconnected, and so the session ends.
        client = startClient();
        QVERIFY(client);
        console.clear();
        QVERIFY(saysSoon(client, console, "CCCccccccccc>>>>>>>")); // the home screen built the tray menu
        kill(client, SIGTERM);
        QCOMPARE(m_backend.configRequests().size(), 1);
        preferences.sync();
        QVERIFY(!preferences.contains(QStringLiteral("lastSessionMode")));

        client = startClient({QStringLiteral("--autostart")});
        QVERIFY(client);
        console.clear();
        QVERIFY(saysSoon(client, console, "[Autostart] 上次退出时未在加速，不自动开启加速"));
        QTest::qWait(300);
        QCOMPARE(m_backend.configRequests().size(), 1);
        QVERIFY(!StandInProbe::socksPortOpen());
    }

    void killedWhileConnectedIsRecoveredAtNextStart_data()
    {
        QTest::addColumn<bool>("lanPointedElsewhere");
        QTest::newRow("everything still ours") << false;
        QTest::newRow("one service pointed at another proxy since") << true;
    }

    void killedWhileConnectedIsRecoveredAtNextStart()
    {
        QFETCH(bool, lanPointedElsewhere);
        QProcess *probe = connectedProbe();
        QVERIFY(probe);
        const TunnelRecord record = journal();
        QVERIFY(record.corePid > 0);
        QVERIFY(record.services.contains(StandInProbe::kWifi));
        kill(probe, SIGKILL);
        // Left behind: the proxy settings and the core.
        QVERIFY(StandInProbe::proxySetEverywhere());
        QVERIFY(runs(record.corePid, record.coreExecutable));
        if (lanPointedElsewhere) {
            QProcess::execute(QStringLiteral("networksetup"), {QStringLiteral("-setsocksfirewallproxy"),
                                                               StandInProbe::kLan, QStringLiteral("10.9.8.7"),
                                                               QStringLiteral("1080")});
        }

        // Done while the splash shows (how fast is a benchmark's matter).
        QProcess *client = startClient();
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(!runs(record.corePid, record.coreExecutable)
                                     && StandInProbe::socksOf(StandInProbe::kWifi).contains(QStringLiteral("Enabled: No"))
                                     && !QFile::exists(TunnelJournal::path()),
                                 5000);
        QVERIFY(!StandInProbe::socksPortOpen());
        const QString lan = StandInProbe::socksOf(StandInProbe::kLan);
        QCOMPARE(lan.contains(QStringLiteral("Enabled: Yes\nServer: 10.9.8.7\nPort: 1080")), lanPointedElsewhere);
        QCOMPARE(lan.contains(QStringLiteral("Enabled: No")), !lanPointedElsewhere);
        QByteArray console;
        QTRY_VERIFY((console += client->readAllStandardError()).contains("[TunnelRecovery] 已删除上次的连接记录"));
        QCOMPARE(client->state(), QProcess::Running);
    }

    void terminatedDuringTheHandedOffTeardownLeavesNothing()
    {
        QProcess *probe = connectedProbe();
        QVERIFY(probe);
        const TunnelRecord record = journal();
        probe->write("handoff\n");
        QByteArray out;
        QTRY_VERIFY((out += probe->readAllStandardOutput()).contains("handed off"));
        kill(probe, SIGTERM); // within the teardown's second
        QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe->exitCode(), 0);
        // Nobody is left to finish the work: it is done or it never will be.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QTRY_VERIFY_WITH_TIMEOUT(!runs(record.corePid, record.coreExecutable), 3000);
    }

    // A termination signal while connected ends the client in order: the
    // proxy cleared, the core stopped, nothing left for the next start.
    void signalWhileConnectedLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalWhileConnectedLeavesNothing()
    {
        QFETCH(int, signal);
        QVERIFY(seedLogin());
        QProcess *client = startDrivenClient();
        QVERIFY(client);
        // The home screen shows once the splash is done.
        QTRY_COMPARE_WITH_TIMEOUT(ask(client, "find 开启加速", "find"), QByteArray("find yes"), 30000);
        QVERIFY(ask(client, "press 开启加速", "pressed").startsWith("pressed"));
        const bool connected = QTest::qWaitFor(
            [] { return StandInProbe::proxySetEverywhere() && StandInProbe::socksPortOpen(); }, 20000);
        QVERIFY2(connected, client->readAllStandardError().right(4000).constData());
        const TunnelRecord record = journal();
        QVERIFY(record.corePid > 0);
        QVERIFY(runs(record.corePid, record.coreExecutable));

        kill(client, signal);
        QCOMPARE(client->state(), QProcess::NotRunning);
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
        // Done before the process ended, not after.
        QVERIFY(StandInProbe::proxyClearedEverywhere());
        QVERIFY(!runs(record.corePid, record.coreExecutable));
        QVERIFY(!StandInProbe::socksPortOpen());
        QVERIFY(!QFile::exists(TunnelJournal::path()));
    }

    void secondLaunchShowsTheFirstAndEnds()
    {
        const QString socket = m_caseDir + QStringLiteral("/run/yundo-vpn.sock");
        QProcess *first = startDrivenClient();
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(ask(first, "window", "window"), QByteArray("window visible active"), 30000);
        QCOMPARE(ask(first, "cover", "hidden"), QByteArray("hidden"));
        QCOMPARE(ask(first, "window", "window"), QByteArray("window hidden inactive"));

        QProcess *second = startClient();
        QVERIFY(second);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The first window is shown again and takes the focus.
        QTRY_COMPARE_WITH_TIMEOUT(ask(first, "window", "window"), QByteArray("window visible active"), 10000);
        QCOMPARE(first->state(), QProcess::Running);

        // A first client that was killed leaves its lock and socket behind.
        kill(first, SIGKILL);
        QVERIFY(QFile::exists(socket));
        QProcess *third = startClient();
        QVERIFY(third);
        QTRY_VERIFY_WITH_TIMEOUT(instanceAnswers(socket), 10000);
        QCOMPARE(third->state(), QProcess::Running);
        QProcess *fourth = startClient();
        QVERIFY(fourth);
        QVERIFY(fourth->waitForFinished(10000));
        QCOMPARE(fourth->exitCode(), 0);
        QByteArray console;
        QTRY_VERIFY((console += third->readAllStandardError()).contains("程序已在运行，显示主窗口"));
        QCOMPARE(third->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestClientRestart)
#include "tst_client_restart.moc"
