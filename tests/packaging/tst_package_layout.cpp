// The Debian packages of this build, unpacked with dpkg -x into a scratch
// root: their declared dependencies, the installed layout, and the installed
// client and server started from there. A layout that only works from the
// build folder fails here.
#include "TiedProcess.h"
#include "tunnel/TunnelJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace {

// Both names serve as more than package names: they pick the .deb files, and the server's is also
// expected as the user and state folder in its unit.
const QString kClient = QStringLiteral("yundo-vpn");
const QString kServer = QStringLiteral("yundo-server");

// An exitCode of -1 covers a program that did not start, ran out of time or crashed; for the first
// two, output holds the reason instead of the program's text.
struct Run {
    int exitCode = -1;
    QString output; // standard output and standard error, merged
};

Run run(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    // Also false when the program could not be started, and then kill() has nothing to do. The
    // second wait collects the killed process before the QProcess is destroyed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    // After a crash exitCode() has no meaning, so a crash is turned into -1 and cannot pass for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// Reads the process's output until it contains the text or the time is up.
bool waitForOutput(QProcess &process, QByteArray &seen, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Ends when the text has come, the time is up or the process has stopped. The waits are cut
    // into 100 ms so that the clock is looked at even when nothing is printed.
    while (!seen.contains(text) && clock.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        // Collected in one buffer because a single read may end in the middle of the text. The
        // caller gets the buffer too and can show it on failure.
        seen += process.readAll();
    }
    // Picks up what a process wrote just before it ended, after the loop has already stopped.
    seen += process.readAll();
    return seen.contains(text);
}

// The first child of a process (the program strace started).
qint64 childOf(qint64 parent)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs)) {
        // Entries such as "self" or "sys" are not numbers and are skipped.
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        // A process may end between the listing and this call, and its file is then gone.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so count from ')'.
        const QByteArray line = stat.readAll();
        // From "4242 (my prog) S 4100 ..." this leaves "S 4100 ...", so field 0 is the state and
        // field 1 the parent. The last ')' is taken because the name may contain one itself.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            return pid;
    }
    // No process has the id 0, so it can stand for "none"; the caller has to check before sending
    // a signal.
    return 0;
}

// The KEY=VALUE lines of a desktop entry or a systemd unit (keys are unique
// across their sections in both files here).
QHash<QString, QString> keyValues(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    // An unreadable file gives an empty hash. Its lookups then return empty strings, and the
    // comparisons in the tests fail on those.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Split at the first '=', so a value may contain more: "Exec=prog --a=b" gives the key
        // "Exec" and the value "prog --a=b". Section headers and blank lines have no '=' and drop
        // out.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

// Asks for the execute bit of owner, group and others together: mode 0755 passes, 0700 does not.
// An installed program is run by users other than its owner.
bool isExecutable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.permission(QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

} // namespace

// initTestCase() unpacks both packages into one root, and the tests read that root or start
// programs from it. None of them needs the result of another, so each can be run alone. What they
// write goes into other folders of m_dir, which is deleted with this object.
class TestPackageLayout : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Kept without a slash at the end: installed() simply appends an absolute path to it, so
    // "/usr/bin/x" lands below the root.
    QString m_root;
    QHash<QString, QString> m_debs; // package name -> .deb file

    QString installed(const QString &path) const { return m_root + path; }
    QString clientLibDir() const { return installed(QStringLiteral("/usr/lib/yundo-vpn")); }

    // A private home, configuration, state, runtime and temporary folder.
    QProcessEnvironment isolatedEnvironment(const QString &name) const
    {
        // One subfolder for each name, so programs started under different names share no files,
        // while those given the same environment do.
        const QString base = m_dir.filePath(name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the client run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QList<std::pair<QString, QString>> folders{{QStringLiteral("HOME"), QStringLiteral("home")},
                                                         {QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("config")},
                                                         {QStringLiteral("XDG_STATE_HOME"), QStringLiteral("state")},
                                                         {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("run")},
                                                         {QStringLiteral("TMPDIR"), QStringLiteral("tmp")}};
        for (const auto &[variable, folder] : folders) {
            const QString path = base + QLatin1Char('/') + folder;
            // mkpath() leaves the mode to the umask, hence the chmod after it: a runtime folder
            // has to be accessible to its owner alone.
            QDir().mkpath(path);
            ::chmod(QFile::encodeName(path).constData(), 0700);
            env.insert(variable, path);
        }
        return env;
    }

    QStringList fieldEntries(const QString &package, const QString &field) const
    {
        // With a field name, dpkg-deb -f prints just the value of that field.
        const Run fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_debs.value(package), field});
        QStringList entries;
        // Keeps the bare package name: "libfoo (>= 2), libbar" becomes "libfoo" and "libbar". Of
        // alternatives such as "a | b" the first one is kept.
        for (const QString &entry : fields.output.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts))
            entries << entry.trimmed().section(QLatin1Char(' '), 0, 0);
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("root"));
        const QDir debs(QStringLiteral(YUNDO_DEB_DIR));
        for (const QString &package : {kClient, kServer}) {
            // The underscore ends the package name in the file name, so the pattern does not match
            // a package whose name merely begins the same way.
            const QStringList found = debs.entryList({package + QStringLiteral("_*.deb")}, QDir::Files);
            // With two files it would be unclear which build is being tested. A failure here makes
            // QtTest skip the remaining tests.
            QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("expected one %1 package in %2, found %3")
                                                       .arg(package, debs.path(), found.join(QLatin1Char(' ')))));
            m_debs.insert(package, debs.filePath(found.first()));
            // Only the files are unpacked; maintainer scripts do not run. That is why no root
            // rights are needed and the system itself stays unchanged.
            const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_debs.value(package), m_root});
            QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
        }
    }

    void declaredRelations_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("entry");
        // The Qt libraries come from dpkg-shlibdeps; the rest are declared by hand.
        QTest::newRow("client: Qt widgets") << kClient << "Depends" << "libqt6widgets6";
        QTest::newRow("client: the keyring client") << kClient << "Depends" << "libqt6keychain1";
        QTest::newRow("client: HTTP/2 to the core's stats API") << kClient << "Depends" << "libnghttp2-14";
        QTest::newRow("client: GLib and GIO, for GNOME's setting") << kClient << "Depends" << "libglib2.0-0";
        QTest::newRow("client: the Chinese fonts") << kClient << "Depends" << "fonts-noto-cjk";
        // The field is part of the check: the row fails if the package moves to Depends. A
        // recommended package may be absent from a system that has the client.
        QTest::newRow("client: a Secret Service") << kClient << "Recommends" << "gnome-keyring";
        QTest::newRow("client: GNOME's proxy schema") << kClient << "Recommends" << "gsettings-desktop-schemas";
        QTest::newRow("client: dconf, where GNOME keeps it") << kClient << "Recommends" << "dconf-gsettings-backend";
        QTest::newRow("server: Qt SQL") << kServer << "Depends" << "libqt6sql6";
        QTest::newRow("server: the SQLite driver") << kServer << "Depends" << "libqt6sql6-sqlite";
        QTest::newRow("server: adduser, for its user") << kServer << "Depends" << "adduser";
        QTest::newRow("server: the PostgreSQL driver") << kServer << "Suggests" << "libqt6sql6-psql";
        QTest::newRow("server: what the Alipay simulator needs") << kServer << "Suggests" << "python3-cryptography";
    }

    void declaredRelations()
    {
        QFETCH(QString, package);
        QFETCH(QString, field);
        QFETCH(QString, entry);
        const QStringList entries = fieldEntries(package, field);
        // Whole entries are compared, so "libqt6sql6-sqlite" in the list does not stand in for
        // "libqt6sql6".
        QVERIFY2(entries.contains(entry), qPrintable(field + QStringLiteral(": ") + entries.join(QStringLiteral(", "))));
    }

    // The networksetup stand-in is a test tool: on a desktop nothing must
    // find it by accident.
    void clientInstalledWithoutTheStandIn()
    {
        for (const QString &path : {QStringLiteral("/usr/bin/yundo-vpn"), QStringLiteral("/usr/lib/yundo-vpn/yundo-vpn")})
            QVERIFY2(isExecutable(installed(path)), qPrintable(path));
        QVERIFY(!QFileInfo::exists(installed(QStringLiteral("/usr/lib/yundo-vpn/networksetup"))));
        // GNOME's proxy setting, which the client loads from beside its executable.
        QVERIFY(QFileInfo(installed(QStringLiteral("/usr/lib/yundo-vpn/modules/libyundo-gnome-proxy.so"))).isReadable());
        QFile launcher(installed(QStringLiteral("/usr/bin/yundo-vpn")));
        QVERIFY(launcher.open(QIODevice::ReadOnly));
        // The launcher is a text file, and it must not change the search path for the programs the
        // client starts.
        QVERIFY(!launcher.readAll().contains("PATH="));
    }

    // Every asset of the build, with the same bytes and executable bit, in the
    // folder the installed client looks in: "assets" beside its real executable.
    void assetsBesideTheClient()
    {
        const QDir built(QStringLiteral(YUNDO_ASSETS_DIR));
        const QDir installedAssets(clientLibDir() + QStringLiteral("/assets"));
        // Counted because an empty or wrong build folder would skip the loop and pass without a
        // comparison.
        int files = 0;
        QDirIterator it(built.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            // The part below the build folder, such as "splash/name", is looked up under the
            // installed folder, so the subfolders must match as well.
            const QString relative = built.relativeFilePath(source);
            const QString target = installedAssets.filePath(relative);
            QFile a(source);
            QFile b(target);
            QVERIFY2(b.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("missing: ") + target));
            QVERIFY(a.open(QIODevice::ReadOnly));
            // QVERIFY2 names the file on failure, where QCOMPARE would print the bytes.
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(QStringLiteral("differs: ") + relative));
            // Works in both directions: a plain data file must not become executable either.
            QCOMPARE(isExecutable(target), isExecutable(source));
            ++files;
        }
        QVERIFY(files > 0);
        const QString core = installedAssets.filePath(QStringLiteral("Xray-macos-arm64-v8a/xray"));
        // The comparison in the loop would also hold if neither copy were executable, so the core
        // is checked on its own.
        QVERIFY2(isExecutable(core), qPrintable(core));
        for (const char *geo : {"geoip.dat", "geosite.dat"})
            QVERIFY(QFileInfo::exists(installedAssets.filePath(QStringLiteral("Xray-macos-arm64-v8a/") + QLatin1String(geo))));
    }

    void menuEntry()
    {
        const QString file = installed(QStringLiteral("/usr/share/applications/yundo-vpn.desktop"));
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A missing validator fails the test instead of skipping it, so the entry cannot go
        // unchecked unnoticed.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (scripts/setup-deps installs it)");
        const Run validation = run(validator, {file});
        // The validator can print warnings and still exit with 0, so its output has to be empty
        // too.
        QVERIFY2(validation.exitCode == 0 && validation.output.trimmed().isEmpty(), qPrintable(validation.output));

        const QHash<QString, QString> entry = keyValues(file);
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("云豆VPN"));
        QCOMPARE(entry.value(QStringLiteral("Categories")), QStringLiteral("Network;"));
        // The first word is the program; arguments and field codes after it are left out. It is a
        // bare name that a desktop finds on the search path, here looked up in the unpacked
        // /usr/bin.
        const QString command = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(isExecutable(installed(QStringLiteral("/usr/bin/") + command)), qPrintable(command));

        const QString icon = entry.value(QStringLiteral("Icon"));
        const QString hicolor = installed(QStringLiteral("/usr/share/icons/hicolor/"));
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            // For size 16 this gives "16x16/apps/" plus the icon name: the first arg() fills both
            // places marked %1.
            const QString png = hicolor + QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(icon);
            const QImage image(png);
            // A missing or unreadable file gives a null image of size 0 by 0, so this check
            // catches that case too.
            QVERIFY2(image.size() == QSize(size, size), qPrintable(png));
        }
        QFile svg(hicolor + QStringLiteral("scalable/apps/") + icon + QStringLiteral(".svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
    }

    void clientOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        // Has to be changed together with the version the client reports.
        QTest::newRow("version") << "--version" << "1.0.3";
        QTest::newRow("help") << "--help" << "--admin";
    }

    void clientOptions()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcess client;
        client.setProcessEnvironment(isolatedEnvironment(QStringLiteral("options")));
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(installed(QStringLiteral("/usr/bin/yundo-vpn")), {option});
        // False when the program could not be started as well as when it runs too long.
        QVERIFY(client.waitForFinished(30000));
        const QString output = QString::fromUtf8(client.readAll());
        QCOMPARE(client.exitCode(), 0);
        QVERIFY2(output.contains(expected), qPrintable(output));
    }

    // The installed client started as the menu entry starts it, offscreen,
    // after an unorderly end: a journal names Wi-Fi, whose SOCKS proxy still
    // points at the local port. Told to use the build's networksetup
    // stand-in, it must clear it, and every asset it asks for must be in the
    // installed folder (strace records every file it looks up). It runs past
    // the splash screen and ends in order on SIGTERM.
    void clientStartsFromTheInstalledFiles()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is missing (scripts/setup-deps installs it)");
        QProcessEnvironment env = isolatedEnvironment(QStringLiteral("client"));
        env.remove(QStringLiteral("NETWORKSETUP_STATE"));
        env.insert(QStringLiteral("YUNDO_SYSTEM_PROXY"), QStringLiteral("networksetup"));
        env.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        const QString standIn = QCoreApplication::applicationDirPath() + QStringLiteral("/networksetup");
        const auto wifiSocks = [&] {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.start(standIn, {QStringLiteral("-getsocksfirewallproxy"), QStringLiteral("Wi-Fi")});
            tool.waitForFinished(10000);
            return QString::fromUtf8(tool.readAllStandardOutput());
        };
        // Sets up the leftover: Wi-Fi's proxy on the same address and port that the journal below
        // names.
        QProcess set;
        set.setProcessEnvironment(env);
        set.start(standIn, {QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("Wi-Fi"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("10808")});
        QVERIFY(set.waitForFinished(10000) && set.exitCode() == 0);
        // Without this check, "Enabled: No" later on could simply mean that the proxy had never
        // been switched on.
        QVERIFY(wifiSocks().contains(QStringLiteral("Enabled: Yes")));
        // TunnelJournal runs inside this test process here, so this process needs the client's
        // state folder too. It must be set before write(), or the client would not find the
        // journal.
        qputenv("XDG_STATE_HOME", env.value(QStringLiteral("XDG_STATE_HOME")).toUtf8());
        QVERIFY(TunnelJournal::write({{QStringLiteral("Wi-Fi")}, QStringLiteral("127.0.0.1"), 10808, 0, QString(), {}}));

        const QString trace = m_dir.filePath(QStringLiteral("client.trace"));
        QProcess traced;
        traced.setProcessEnvironment(env);
        traced.setProcessChannelMode(QProcess::MergedChannels);
        tieToTestProcess(traced);
        // -f follows child processes, so the trace covers the client even if the launcher starts
        // it as a separate one. -o keeps the trace out of the client's own output, and -- ends
        // strace's options.
        traced.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=%file"),
                              QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), trace, QStringLiteral("--"),
                              installed(QStringLiteral("/usr/bin/yundo-vpn"))});
        QVERIFY(traced.waitForStarted());
        // Started with the client so that the two waits share one span. If the proxy is cleared
        // after 1200 ms, the next wait lasts 5800 ms; past 7000 ms it is zero. That wait is meant
        // to time out, since the client must still be running.
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY2_WITH_TIMEOUT(wifiSocks().contains(QStringLiteral("Enabled: No")),
                                  qPrintable(QString::fromUtf8(traced.readAll())), 30000);
        // Past the splash screen, which lasts five seconds.
        QVERIFY2(!traced.waitForFinished(int(std::max<qint64>(7000 - clock.elapsed(), 0))),
                 qPrintable(QString::fromUtf8(traced.readAll())));
        QCOMPARE(traced.state(), QProcess::Running);
        // processId() is strace itself, but the signal has to reach the program it started.
        const qint64 client = childOf(traced.processId());
        // kill() with 0 would signal the test's own process group.
        QVERIFY(client > 0);
        ::kill(static_cast<pid_t>(client), SIGTERM);
        QVERIFY(traced.waitForFinished(20000));
        const QString console = QString::fromUtf8(traced.readAll());
        // strace ends with the exit code of the program it traced, so this is the client's result.
        QVERIFY2(traced.exitStatus() == QProcess::NormalExit && traced.exitCode() == 0, qPrintable(console));

        // Once the proxy is cleared the journal has done its work; left behind, it would make the
        // next start clean up again.
        QVERIFY(!QFileInfo::exists(TunnelJournal::path()));

        QFile file(trace);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Symbolic links are resolved so that the text can match the real path recorded in the
        // trace.
        const QString assetsDir = QFileInfo(clientLibDir()).canonicalFilePath() + QStringLiteral("/assets/");
        QStringList missing;
        // The absence of failed lookups proves little if the client never looked, so one asset
        // must have been opened from the installed folder.
        bool logoRead = false;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (!line.contains(QStringLiteral("/assets/")))
                continue;
            // A line with ENOENT is a lookup of a file that is not there. It is tested first, so a
            // failed openat of the logo counts as missing and not as read.
            if (line.contains(QStringLiteral("ENOENT")))
                missing << line;
            else if (line.contains(QStringLiteral("openat(")) && line.contains(assetsDir + QStringLiteral("splash/yundologo-56.argb32")))
                logoRead = true;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
        QVERIFY2(logoRead, qPrintable(QStringLiteral("the splash logo was not read from ") + assetsDir));
    }

    void serverHelp()
    {
        // Runs straight from the unpacked root, so a library or file that is not found there shows
        // in the exit code or the output.
        const Run help = run(installed(QStringLiteral("/usr/bin/yundo-server")), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.output.contains(QStringLiteral("--data")), qPrintable(help.output));
    }

    // The unit's command line, run from the scratch root with the data folder
    // moved into it and the options file's variable set to a free port.
    void serverUnitCommandRuns()
    {
        const QHash<QString, QString> unit = keyValues(installed(QStringLiteral("/lib/systemd/system/yundo-server.service")));
        QCOMPARE(unit.value(QStringLiteral("User")), kServer);
        // systemd creates this folder below /var/lib. It has to agree with the --data path checked
        // further down, because ProtectSystem=strict makes most of the file system read-only for
        // the service.
        QCOMPARE(unit.value(QStringLiteral("StateDirectory")), kServer);
        QCOMPARE(unit.value(QStringLiteral("NoNewPrivileges")), QStringLiteral("yes"));
        QCOMPARE(unit.value(QStringLiteral("ProtectSystem")), QStringLiteral("strict"));
        const QString execStart = unit.value(QStringLiteral("ExecStart"));
        QVERIFY2(execStart.contains(QStringLiteral("--data /var/lib/yundo-server")), qPrintable(execStart));

        QFile defaults(installed(QStringLiteral("/etc/default/yundo-server")));
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        // The leading line break demands that the assignment begins a line, so one that is
        // commented out does not count.
        QVERIFY(defaults.readAll().contains("\nYUNDO_SERVER_OPTS="));

        // The folder is not created here; the server has to do that itself.
        const QString data = m_dir.filePath(QStringLiteral("server-data"));
        // Splits at spaces and respects quotes, but does not expand variables, so
        // $YUNDO_SERVER_OPTS stays as a word of its own.
        QStringList arguments = QProcess::splitCommand(execStart);
        QVERIFY(!arguments.isEmpty());
        // takeFirst() also removes the program, so that only its arguments remain in the list.
        const QString program = installed(arguments.takeFirst());
        QVERIFY2(isExecutable(program), qPrintable(program));
        // By reference, so the list itself is changed. The path has to be a separate word; written
        // as --data=/var/lib/yundo-server it would not match.
        for (QString &argument : arguments) {
            if (argument == QLatin1String("/var/lib/yundo-server"))
                argument = data;
        }
        // systemd would replace this word with the options, but here nothing does, so it has to
        // go. The count also checks that the unit passes the options exactly once.
        QVERIFY(arguments.removeAll(QStringLiteral("$YUNDO_SERVER_OPTS")) == 1);
        // Port 0 lets the system pick a free port, so the test does not collide with a server that
        // is already running.
        arguments << QStringLiteral("--port") << QStringLiteral("0");

        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        tieToTestProcess(server);
        server.start(program, arguments);
        QVERIFY(server.waitForStarted());
        QByteArray seen;
        // The signal is sent after this line has appeared, so the server is stopped while it is
        // serving and not halfway through its start.
        QVERIFY2(waitForOutput(server, seen, "listening on http://127.0.0.1:", 30000), seen.constData());
        ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(20000));
        QCOMPARE(server.exitCode(), 0);
        // The key in the moved folder shows that the server really used the --data argument.
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/server.key")));
    }
};

// No widgets are created in this process, so a QCoreApplication is enough; the client brings its
// own application object, and QImage works without one.
QTEST_GUILESS_MAIN(TestPackageLayout)
#include "tst_package_layout.moc"
