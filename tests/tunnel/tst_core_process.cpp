// The core's start and stop with scripted stand-ins for the core executable:
// the file layout, the log lines and their order, the command line, strict
// UTF-8 output, standard error that never blocks, refusals, and cores that
// never outlive their owner.
#include "ConsoleCapture.h"
#include "TunnelFixtures.h"

#include "base/AppPaths.h"
#include "base/FilePermissions.h"
#include "tunnel/V2RayCore.h"

#include <QCoroTask>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TunnelFixtures;

namespace {

const QByteArray kGeoSite = "geosite-bytes\x00\x01\x02";
const QByteArray kGeoIp = "geoip-bytes\xff\xfe";

// An asset folder whose core is the given shell script.
bool makeAssets(const QString &root, const QByteArray &coreScript)
{
    const QString dir = root + QStringLiteral("/Xray-macos-arm64-v8a");
    return writeFile(dir + QStringLiteral("/xray"), "#!/bin/sh\n" + coreScript)
        && writeFile(dir + QStringLiteral("/geosite.dat"), kGeoSite)
        && writeFile(dir + QStringLiteral("/geoip.dat"), kGeoIp);
}

QStringList outputLines(const QStringList &lines)
{
    QStringList output;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("xray log>>>>>Output: ")))
            output << line;
    }
    return output;
}

// Replaces an asset with a named pipe and opens its writing end: a copy of
// the asset then waits until the test writes and closes it. -1 on failure.
int replaceWithPipe(const QString &asset)
{
    const QByteArray path = QFile::encodeName(asset);
    if (!QFile::remove(asset) || ::mkfifo(path.constData(), 0600) != 0)
        return -1;
    return ::open(path.constData(), O_RDWR);
}

bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

class TestCoreProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startLaysOutFilesAndLogsEveryStep()
    {
        QTemporaryDir assets;
        QTemporaryDir work;
        // One write, so the output arrives as one chunk.
        const QByteArray script = "line=\"argc=$#\"; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                                  "printf '%s program=%s cwd=%s pid=%s\\n' \"$line\" \"$0\" \"$(pwd)\" $$; exit 3\n";
        QVERIFY(makeAssets(assets.path(), script));
        // Files from an earlier run, longer than the new ones and not executable.
        const QByteArray stale(100000, 'x');
        for (const char *name : {"xray-core", "geosite.dat", "geoip.dat", "config.json"})
            QVERIFY(writeFile(work.filePath(QString::fromLatin1(name)), stale, QFile::ReadOwner | QFile::WriteOwner));

        V2RayCore core({work.path(), assets.path()});
        QSignalSpy exited(&core, &V2RayCore::coreExited);
        QSignalSpy failed(&core, &V2RayCore::startFailed);
        const QString config = QStringLiteral("{\"备注\": \"线路\"}\n");

        ConsoleCapture console;
        QCoro::waitFor(core.executeV2RayCore(config));

        const QString coreFile = work.filePath(QStringLiteral("xray-core"));
        const QString configFile = work.filePath(QStringLiteral("config.json"));
        QVERIFY(core.ssProcess());
        // The logged process id is the one the core saw as its own.
        const QString pidPrefix = QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>process_ID: ");
        const QString pid = console.lines().value(4).startsWith(pidPrefix) ? console.lines().value(4).mid(pidPrefix.size())
                                                                           : QString();
        QVERIFY(pid.toLongLong() > 0);
        const QStringList expected{
            QStringLiteral("Not running on macOS"),
            QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + coreFile,
            QStringLiteral("代理配置文件:") + work.filePath(QStringLiteral("geosite.dat")),
            QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + configFile,
            pidPrefix + pid,
            // It runs in its own directory, whatever the client's is.
            QStringLiteral("xray log>>>>>Output: argc=1 [run] program=%1 cwd=%2 pid=%3\n")
                .arg(coreFile, QFileInfo(coreFile).absolutePath(), pid),
            QStringLiteral("Exit code: 3"),
        };
        QCOMPARE(console.lines(), expected);

        QCOMPARE(readFile(coreFile), "#!/bin/sh\n" + script);
        QCOMPARE(readFile(work.filePath(QStringLiteral("geosite.dat"))), kGeoSite);
        QCOMPARE(readFile(work.filePath(QStringLiteral("geoip.dat"))), kGeoIp);
        QCOMPARE(readFile(configFile), config.toUtf8());
        QVERIFY(QFileInfo(coreFile).isExecutable());
        QVERIFY(QFileInfo(configFile).isExecutable());
        // Each file was written beside its place and renamed over it: no
        // partial file is left behind.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"config.json", "geoip.dat", "geosite.dat", "xray-core"}));

        QCOMPARE(failed.count(), 0);
        QCOMPARE(exited.count(), 1);
        QCOMPARE(exited.at(0).at(0).toInt(), 3);
        QCOMPARE(exited.at(0).at(1).toBool(), true);
        QCOMPARE(core.ssProcess()->state(), QProcess::NotRunning);
    }

    void outputIsStrictUtf8AndStandardErrorNeverBlocks()
    {
        QTemporaryDir assets;
        QTemporaryDir work;
        // Two megabytes on standard error first: far more than a pipe holds.
        QVERIFY(makeAssets(assets.path(),
                           "head -c 2000000 /dev/zero >&2\n"
                           "printf 'h\\303\\251llo\\n'; sleep 0.3\n"
                           "printf '\\377\\376bad\\n'; sleep 0.3\n"
                           "printf 'split \\303'; sleep 0.3; printf '\\251\\n'; sleep 0.3\n"
                           "printf 'after\\n'\n"));
        V2RayCore core({work.path(), assets.path()});

        ConsoleCapture console;
        QCoro::waitFor(core.executeV2RayCore(QStringLiteral("{}")));

        const QStringList expected{
            QStringLiteral("xray log>>>>>Output: héllo\n"),
            QStringLiteral("xray log>>>>>Output: split "),
            QStringLiteral("xray log>>>>>Output: é\n"),
            QStringLiteral("xray log>>>>>Output: after\n"),
        };
        QCOMPARE(outputLines(console.lines()), expected);
        QCOMPARE(console.lines().constLast(), QStringLiteral("Exit code: 0"));
    }

    void stopSignalsOnlyARunningCore()
    {
        QTemporaryDir assets;
        QTemporaryDir work;
        QVERIFY(makeAssets(assets.path(), "exec sleep 60\n"));
        V2RayCore core({work.path(), assets.path()});
        QVERIFY(!core.ssProcess());
        QCOMPARE(core.stop(), false); // nothing started yet

        ConsoleCapture console;
        QSignalSpy exited(&core, &V2RayCore::coreExited);
        QCoro::Task<> run = core.executeV2RayCore(QStringLiteral("{}"));
        QTRY_VERIFY(core.ssProcess() && core.ssProcess()->state() == QProcess::Running);
        QCOMPARE(core.stop(), true);
        QCoro::waitFor(std::move(run));
        QCOMPARE(console.lines().constLast(), QStringLiteral("Exit code: -15")); // ended by SIGTERM
        // An end that was asked for is not reported as unexpected.
        QCOMPARE(exited.count(), 1);
        QCOMPARE(exited.at(0).at(1).toBool(), false);
        QCOMPARE(core.stop(), false);
    }

    // A disconnect while the core is still being copied into place: the
    // stop ends that start, so no core runs unowned afterwards (holding the
    // port against every later connect). The copy is held up by an asset
    // that is a pipe, whose bytes arrive only after the stop.
    void stopDuringTheLayOutLeavesNoCore()
    {
        QTemporaryDir assets;
        QTemporaryDir work;
        QVERIFY(makeAssets(assets.path(), "touch \"$(dirname \"$0\")/started\"\nexec sleep 60\n"));
        const QString coreAsset = assets.filePath(QStringLiteral("Xray-macos-arm64-v8a/xray"));
        const QByteArray script = readFile(coreAsset);
        const int writer = replaceWithPipe(coreAsset);
        QVERIFY(writer >= 0);

        V2RayCore core({work.path(), assets.path()});
        QSignalSpy started(&core, &V2RayCore::coreStarted);
        ConsoleCapture console;
        QCoro::Task<> run = core.executeV2RayCore(QStringLiteral("{}"));
        QTest::qWait(100);
        QVERIFY(!run.isReady()); // still copying the core
        QCOMPARE(core.stop(), true);
        QCOMPARE(::write(writer, script.constData(), size_t(script.size())), ssize_t(script.size()));
        ::close(writer);
        QCoro::waitFor(std::move(run));

        QCOMPARE(started.count(), 0);
        QVERIFY(!core.ssProcess());
        QTest::qWait(200);
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("started"))));
        QVERIFY(console.text().contains(QStringLiteral("stopped while it was laid out")));

        // The next start is not touched by that stop.
        QVERIFY(QFile::remove(coreAsset));
        QVERIFY(writeFile(coreAsset, script));
        QCoro::Task<> next = core.executeV2RayCore(QStringLiteral("{}"));
        QTRY_VERIFY(core.ssProcess() && core.ssProcess()->state() == QProcess::Running);
        QTRY_VERIFY(QFile::exists(work.filePath(QStringLiteral("started"))));
        QCOMPARE(core.stop(), true);
        QCoro::waitFor(std::move(next));
    }

    // A child forked while the core was written holds the copy open until it
    // runs its own program; meanwhile the core cannot be run. The start waits
    // that out, and fails only when the copy stays held.
    void coreHeldForWritingStartsOnceReleased_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("starts");
        QTest::newRow("released after 100 ms") << 100 << true;
        QTest::newRow("held throughout") << -1 << false;
    }

    void coreHeldForWritingStartsOnceReleased()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, starts);
        QTemporaryDir assets;
        QTemporaryDir work;
        QVERIFY(makeAssets(assets.path(), "touch \"$(dirname \"$0\")/started\"\nexec sleep 60\n"));
        // The geo file comes through a pipe, so the core is in place while
        // the rest of the lay-out waits for the test.
        const QString geoAsset = assets.filePath(QStringLiteral("Xray-macos-arm64-v8a/geosite.dat"));
        const int geoWriter = replaceWithPipe(geoAsset);
        QVERIFY(geoWriter >= 0);

        V2RayCore core({work.path(), assets.path()});
        QSignalSpy started(&core, &V2RayCore::coreStarted);
        QSignalSpy failed(&core, &V2RayCore::startFailed);
        QCoro::Task<> run = core.executeV2RayCore(QStringLiteral("{}"));
        const QString coreFile = work.filePath(QStringLiteral("xray-core"));
        QTRY_VERIFY(QFile::exists(coreFile));
        int holder = ::open(QFile::encodeName(coreFile).constData(), O_WRONLY);
        QVERIFY(holder >= 0);
        const auto release = qScopeGuard([&holder] {
            if (holder >= 0)
                ::close(holder);
            holder = -1;
        });
        QCOMPARE(::write(geoWriter, kGeoSite.constData(), size_t(kGeoSite.size())), ssize_t(kGeoSite.size()));
        ::close(geoWriter);
        if (heldMs >= 0) {
            QTest::qWait(heldMs);
            ::close(holder);
            holder = -1;
        }

        if (starts) {
            QTRY_COMPARE(started.count(), 1);
            QTRY_VERIFY(QFile::exists(work.filePath(QStringLiteral("started"))));
            QCOMPARE(failed.count(), 0);
            QCOMPARE(core.stop(), true);
        } else {
            QTRY_COMPARE(failed.count(), 1);
            QVERIFY(failed.at(0).at(0).toString().endsWith(QString::fromLocal8Bit(std::strerror(ETXTBSY))));
            QCOMPARE(started.count(), 0);
        }
        QCoro::waitFor(std::move(run));
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("working directory open to others") << "mode 0755";
        QTest::newRow("geo asset missing") << "no geoip";
        QTest::newRow("core cannot be executed") << "not a program";
    }

    void startRefusals()
    {
        QFETCH(QString, fault);
        QTemporaryDir assets;
        QTemporaryDir work;
        QVERIFY(makeAssets(assets.path(), "exit 0\n"));
        V2RayCore core({work.path(), assets.path()});
        // A first core that ran: a failed start must leave it in ssProcess.
        QCoro::waitFor(core.executeV2RayCore(QStringLiteral("{}")));
        QProcess *previous = core.ssProcess();
        QVERIFY(previous);

        const QString assetDir = assets.filePath(QStringLiteral("Xray-macos-arm64-v8a"));
        if (fault == QLatin1String("mode 0755"))
            QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
        else if (fault == QLatin1String("no geoip"))
            QVERIFY(QFile::remove(assetDir + QStringLiteral("/geoip.dat")));
        else
            QVERIFY(writeFile(assetDir + QStringLiteral("/xray"), QByteArray("\x7f" "ELF garbage")));

        QSignalSpy failed(&core, &V2RayCore::startFailed);
        ConsoleCapture console;
        QCoro::waitFor(core.executeV2RayCore(QStringLiteral("{}")));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(core.ssProcess(), previous);
        QVERIFY(!console.text().contains(QLatin1String("process_ID")));
        if (fault == QLatin1String("mode 0755"))
            QVERIFY(!console.text().contains(QLatin1String("temp dir")));
    }

    void privateDirectoryChecks_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("missing: created") << "missing" << true;
        QTest::newRow("existing 0700") << "0700" << true;
        QTest::newRow("existing 0755") << "0755" << false;
        QTest::newRow("existing 0711") << "0711" << false;
        QTest::newRow("a link to a private directory") << "link" << false;
        QTest::newRow("a plain file") << "file" << false;
        QTest::newRow("owned by another user") << "foreign" << false;
    }

    void privateDirectoryChecks()
    {
        QFETCH(QString, setup);
        QFETCH(bool, accepted);
        QTemporaryDir parent;
        QString path = parent.filePath(QStringLiteral("yundo-vpn-test"));
        QByteArray native = QFile::encodeName(path);
        if (setup == QLatin1String("0700") || setup == QLatin1String("0755") || setup == QLatin1String("0711")
            || setup == QLatin1String("foreign")) {
            QVERIFY(::mkdir(native.constData(), 0700) == 0);
            QVERIFY(::chmod(native.constData(), setup == QLatin1String("foreign") ? 0700 : setup.toUInt(nullptr, 8)) == 0);
        } else if (setup == QLatin1String("link")) {
            const QString target = parent.filePath(QStringLiteral("target"));
            QVERIFY(::mkdir(QFile::encodeName(target).constData(), 0700) == 0);
            QVERIFY(QFile::link(target, path));
        } else if (setup == QLatin1String("file")) {
            QVERIFY(writeFile(path, "x", QFile::ReadOwner | QFile::WriteOwner));
        }
        if (setup == QLatin1String("foreign")) {
            // Root hands one of its own to another user; anyone else meets
            // the root directory, root's on every machine.
            if (::geteuid() == 0) {
                QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
            } else {
                path = QStringLiteral("/");
                native = "/";
            }
        }

        const mode_t oldMask = ::umask(0700); // strips the owner's bits from a new directory
        const Result<> made = AppPaths::makePrivateDirectory(path);
        ::umask(oldMask);
        QCOMPARE(made.ok(), accepted);
        if (setup == QLatin1String("foreign"))
            QVERIFY2(made.error().contains(QStringLiteral("is not owned by the current user")), qPrintable(made.error()));
        if (accepted) {
            struct stat info {};
            QVERIFY(::lstat(native.constData(), &info) == 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
    }

    // The core's own folder is in the user's runtime directory when it is
    // fit for private files, else in the state directory; never a name any
    // user can guess in the shared /tmp. Either way it is made 0700.
    void defaultFolderIsPrivateToTheUser_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("a runtime directory of 0700") << "0700" << true;
        QTest::newRow("unset") << "unset" << false;
        QTest::newRow("relative") << "relative" << false;
        QTest::newRow("open to others (0755)") << "0755" << false;
        QTest::newRow("a link to a private directory") << "link" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a plain file") << "file" << false;
    }

    void defaultFolderIsPrivateToTheUser()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        QTemporaryDir home;
        const QString runDir = home.filePath(QStringLiteral("run"));
        const QByteArray native = QFile::encodeName(runDir);
        if (runtime == QLatin1String("0700") || runtime == QLatin1String("0755")) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), runtime.toUInt(nullptr, 8)), 0);
        } else if (runtime == QLatin1String("link")) {
            const QString target = home.filePath(QStringLiteral("target"));
            QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
            QVERIFY(QFile::link(target, runDir));
        } else if (runtime == QLatin1String("file")) {
            QVERIFY(writeFile(runDir, "x"));
        }
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
            qputenv("XDG_STATE_HOME", oldState);
        });
        if (runtime == QLatin1String("unset"))
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime == QLatin1String("relative") ? QByteArray("run") : native);
        // A state directory that does not exist yet.
        qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));

        const QString expected = inRuntime ? runDir + QStringLiteral("/yundo-vpn")
                                           : home.filePath(QStringLiteral("state/yundo-vpn/core"));
        QCOMPARE(V2RayCore::defaultWorkingDirectory(), expected);
        QCOMPARE(V2RayCore::knownWorkingDirectories().first(), expected);
        const Result<QString> made = V2RayCore().workingDirectory();
        QVERIFY2(made.ok(), made.ok() ? "" : qPrintable(made.error()));
        QCOMPARE(made.value(), expected);
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }

    // The core and its configuration are made executable the way "chmod +x"
    // does it: every class the umask lets through, nothing else touched.
    void executeBitsFollowTheUmask_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<uint>("expected");
        QTest::newRow("usual umask") << 0644u << 022u << 0755u;
        QTest::newRow("private umask") << 0600u << 077u << 0700u;
        QTest::newRow("group kept out of writing only") << 0640u << 002u << 0751u;
        QTest::newRow("others kept out, group read-only") << 0640u << 027u << 0750u;
        QTest::newRow("already executable") << 0755u << 022u << 0755u;
        QTest::newRow("special bits kept") << 04600u << 022u << 04711u;
    }

    void executeBitsFollowTheUmask()
    {
        QFETCH(uint, mode);
        QFETCH(uint, mask);
        QFETCH(uint, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("xray-core"));
        QVERIFY(writeFile(path, "core"));
        const QByteArray native = QFile::encodeName(path);
        QVERIFY(::chmod(native.constData(), mode_t(mode)) == 0);

        const mode_t oldMask = ::umask(mode_t(mask));
        const bool changed = FilePermissions::addExecute(path);
        const mode_t maskAfter = ::umask(oldMask);
        QVERIFY(changed);
        QCOMPARE(maskAfter, mode_t(mask));
        struct stat info {};
        QVERIFY(::stat(native.constData(), &info) == 0);
        QCOMPARE(uint(info.st_mode & 07777), expected);
        QVERIFY(!FilePermissions::addExecute(dir.filePath(QStringLiteral("missing"))));
    }

    // Where the umask cannot be read, execution follows reading; where it
    // can, the umask alone decides.
    void executeBitsWithoutAKnownUmask_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<std::optional<uint>>("mask");
        QTest::addColumn<uint>("expected");
        QTest::newRow("readable by all") << 0644u << std::optional<uint>() << 0755u;
        QTest::newRow("owner only") << 0600u << std::optional<uint>() << 0700u;
        QTest::newRow("group reads, others nothing") << 0640u << std::optional<uint>() << 0750u;
        QTest::newRow("unreadable, special bits kept") << 04200u << std::optional<uint>() << 04200u;
        QTest::newRow("umask known: reading does not matter") << 0600u << std::optional<uint>(022u) << 0711u;
    }

    void executeBitsWithoutAKnownUmask()
    {
        QFETCH(uint, mode);
        QFETCH(std::optional<uint>, mask);
        QFETCH(uint, expected);
        QCOMPARE(FilePermissions::withExecute(mode, mask), expected);
    }

    // The umask as the kernel shows it, without setting it to read it.
    void umaskIsReadFromTheProcessStatus_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<std::optional<uint>>("mask");
        const QByteArray before = "Name:\ttst_core_process\n";
        const QByteArray after = "State:\tR (running)\nTgid:\t4242\n";
        QTest::newRow("usual") << before + "Umask:\t0022\n" + after << std::optional<uint>(022u);
        QTest::newRow("private, last line without newline") << before + "Umask:\t0077" << std::optional<uint>(077u);
        QTest::newRow("zero") << before + "Umask:\t0000\n" + after << std::optional<uint>(0u);
        QTest::newRow("older kernel: no line") << before + after << std::optional<uint>();
        QTest::newRow("not octal") << before + "Umask:\t0089\n" << std::optional<uint>();
        QTest::newRow("out of range") << before + "Umask:\t07777\n" << std::optional<uint>();
        QTest::newRow("empty") << QByteArray() << std::optional<uint>();
    }

    void umaskIsReadFromTheProcessStatus()
    {
        QFETCH(QByteArray, status);
        QFETCH(std::optional<uint>, mask);
        QCOMPARE(FilePermissions::umaskIn(status), mask);
    }

    void theProcessUmaskIsRead()
    {
        const mode_t oldMask = ::umask(027);
        const std::optional<uint> read = FilePermissions::currentUmask();
        const mode_t maskAfter = ::umask(oldMask);
        QCOMPARE(read, std::optional<uint>(027u));
        QCOMPARE(maskAfter, mode_t(027));
    }

    void replacedAndOrphanedCoresEndWithTheirOwner()
    {
        QTemporaryDir assets;
        QTemporaryDir work;
        // Ignores SIGTERM, so the owner's destructor has to fall back to SIGKILL.
        QVERIFY(makeAssets(assets.path(), "trap '' TERM\nexec sleep 60\n"));
        auto core = std::make_unique<V2RayCore>(V2RayCore::Options{work.path(), assets.path()});
        QSignalSpy exited(core.get(), &V2RayCore::coreExited);

        QCoro::Task<> first = core->executeV2RayCore(QStringLiteral("{}"));
        QTRY_VERIFY(core->ssProcess() && core->ssProcess()->state() == QProcess::Running);
        const qint64 firstPid = core->ssProcess()->processId();
        QCoro::Task<> second = core->executeV2RayCore(QStringLiteral("{}"));
        QTRY_VERIFY(core->ssProcess() && core->ssProcess()->processId() != firstPid
                    && core->ssProcess()->state() == QProcess::Running);
        const qint64 secondPid = core->ssProcess()->processId();

        // The replaced core ends: reported as no longer current.
        QVERIFY(::kill(static_cast<pid_t>(firstPid), SIGKILL) == 0);
        QTRY_COMPARE(exited.count(), 1);
        QCOMPARE(exited.at(0).at(0).toInt(), -9);
        QCOMPARE(exited.at(0).at(1).toBool(), false);
        QVERIFY(first.isReady());

        core.reset();
        QVERIFY(processGone(secondPid));
        QTRY_VERIFY(second.isReady()); // the pending start still completes
    }
};

QTEST_GUILESS_MAIN(TestCoreProcess)
#include "tst_core_process.moc"
