// The networksetup stand-in on its own: what it prints for each command,
// byte for byte as the macOS tool does, its exit codes, where it keeps its
// state, and concurrent invocations that must not lose a change.
#include "TunnelFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TunnelFixtures;

namespace {

const QByteArray kListing = "An asterisk (*) denotes that a network service is disabled.\n"
                            "Wi-Fi\n"
                            "USB 10/100/1000 LAN\n"
                            "*Bluetooth PAN\n";
// A proxy that was never set, or was cleared and switched off. "Server: " keeps its trailing space
// although no address follows, so the comparison fails if that space is trimmed.
const QByteArray kUnset = "Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n";
const QByteArray kLocalProxy = "Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\nAuthenticated Proxy Enabled: 0\n";
// Comes with exit code 8, while the message below comes with exit code 4. Both are expected on
// standard output, since the test requires standard error to stay empty.
const QByteArray kNotFound = "** Error: Unable to find item in network database.\n";
const QByteArray kInvalid = "** Error: The parameters were not valid.\n";

// Leaves out null pointers only. An empty string is not null and is passed on as a real, empty
// argument, which the "empty name" row depends on.
QStringList args(const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr)
{
    QStringList list{QString::fromUtf8(a)};
    for (const char *more : {b, c, d}) {
        if (more)
            list << QString::fromUtf8(more);
    }
    return list;
}

} // namespace

// Each command runs as a process of its own, so a change reaches the next command only through the
// state file that the environment names. The tests therefore cover both the printed text and what
// was stored between two runs.
class TestNetworksetup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("state.json")));
        qputenv("NETWORKSETUP_STATE", QFile::encodeName(m_dir.filePath(QStringLiteral("state.json"))));
    }

    // "before" holds the commands that prepare the state, each of which must exit with 0. Only the
    // output and exit code of "command" are compared with the row.
    void printsWhatMacOsPrints_data()
    {
        QTest::addColumn<QList<QStringList>>("before");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");

        const QStringList getWifi = args("-getsocksfirewallproxy", "Wi-Fi");
        const QStringList setWifi = args("-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", "10808");
        QTest::newRow("listing") << QList<QStringList>{} << args("-listallnetworkservices") << kListing << 0;
        QTest::newRow("proxy unset") << QList<QStringList>{} << getWifi << kUnset << 0;
        QTest::newRow("a set command prints nothing") << QList<QStringList>{} << setWifi << QByteArray() << 0;
        QTest::newRow("set also switches on") << QList<QStringList>{setWifi} << getWifi << kLocalProxy << 0;
        QTest::newRow("name with spaces")
            << QList<QStringList>{args("-setsocksfirewallproxy", "USB 10/100/1000 LAN", "127.0.0.1", "10808")}
            << args("-getsocksfirewallproxy", "USB 10/100/1000 LAN") << kLocalProxy << 0;
        QTest::newRow("switched off keeps the address")
            << QList<QStringList>{setWifi, args("-setsocksfirewallactive", "Wi-Fi", "off")} << getWifi
            << QByteArray("Enabled: No\nServer: 127.0.0.1\nPort: 10808\nAuthenticated Proxy Enabled: 0\n") << 0;
        // "Empty" stands where a port number belongs and is still accepted, unlike "port" in the
        // "bad port" row; the port then reads as 0. The off step comes last because a set command
        // can itself switch the proxy on.
        QTest::newRow("cleared with empty empty, then off")
            << QList<QStringList>{setWifi, args("-setsocksfirewallproxy", "Wi-Fi", "empty", "Empty"),
                                  args("-setsocksfirewallactive", "Wi-Fi", "off")}
            << getWifi << kUnset << 0;
        QTest::newRow("state command switches socks off")
            << QList<QStringList>{setWifi, args("-setsocksfirewallproxystate", "Wi-Fi", "off")} << getWifi
            << QByteArray("Enabled: No\nServer: 127.0.0.1\nPort: 10808\nAuthenticated Proxy Enabled: 0\n") << 0;
        QTest::newRow("web proxy kept apart from socks")
            << QList<QStringList>{setWifi, args("-setwebproxy", "Wi-Fi", "10.1.1.1", "3128")}
            << args("-getwebproxy", "Wi-Fi")
            << QByteArray("Enabled: Yes\nServer: 10.1.1.1\nPort: 3128\nAuthenticated Proxy Enabled: 0\n") << 0;
        QTest::newRow("disabled service by its plain name")
            << QList<QStringList>{} << args("-getsocksfirewallproxy", "Bluetooth PAN") << kUnset << 0;
        // The asterisk is only a mark in the listing, not part of the name, so a name copied with
        // it is unknown.
        QTest::newRow("disabled service with its asterisk")
            << QList<QStringList>{} << args("-getsocksfirewallproxy", "*Bluetooth PAN") << kNotFound << 8;
        QTest::newRow("unknown service, get")
            << QList<QStringList>{} << args("-getsocksfirewallproxy", "Ethernet") << kNotFound << 8;
        QTest::newRow("unknown service, set")
            << QList<QStringList>{} << args("-setsocksfirewallactive", "Ethernet", "on") << kNotFound << 8;
        // This command reports an unknown service differently from the proxy commands: a line with
        // the name, then the invalid parameters message, and exit code 4 instead of 8.
        QTest::newRow("unknown service, service command")
            << QList<QStringList>{} << args("-setnetworkserviceenabled", "Ethernet", "on")
            << QByteArray("Ethernet is not a recognized network service.\n") + kInvalid << 4;
        // An empty name counts as an invalid parameter (4), not as a service that was not found
        // (8).
        QTest::newRow("empty name") << QList<QStringList>{} << args("-getsocksfirewallproxy", "") << kInvalid << 4;
        QTest::newRow("bad port")
            << QList<QStringList>{} << args("-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", "port") << kInvalid << 4;
        QTest::newRow("auto proxy off")
            << QList<QStringList>{args("-setautoproxystate", "Wi-Fi", "off")} << args("-getautoproxyurl", "Wi-Fi")
            << QByteArray("URL: (null)\nEnabled: No\n") << 0;
        QTest::newRow("auto discovery on")
            << QList<QStringList>{args("-setproxyautodiscovery", "Wi-Fi", "on")}
            << args("-getproxyautodiscovery", "Wi-Fi") << QByteArray("Auto Proxy Discovery: On\n") << 0;
        QTest::newRow("disabling a service marks it in the listing")
            << QList<QStringList>{args("-setnetworkserviceenabled", "Wi-Fi", "off")} << args("-listallnetworkservices")
            << QByteArray("An asterisk (*) denotes that a network service is disabled.\n"
                          "*Wi-Fi\nUSB 10/100/1000 LAN\n*Bluetooth PAN\n")
            << 0;
    }

    void printsWhatMacOsPrints()
    {
        QFETCH(QList<QStringList>, before);
        QFETCH(QStringList, command);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);

        // A failed QCOMPARE returns from the test function, so the command under test never runs
        // on a state that was only half prepared.
        for (const QStringList &step : before)
            QCOMPARE(runTool(standIn(), step).exitCode, 0);
        const ToolRun run = runTool(standIn(), command);
        QCOMPARE(run.standardOutput, output);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.standardError, QByteArray());
    }

    void stateDefaultsToTheUserStateFolder()
    {
        QTemporaryDir stateHome;
        qunsetenv("NETWORKSETUP_STATE");
        // Points the default location into a temporary folder, so that the test leaves the user's
        // own state file alone.
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome.path()));
        const ToolRun run = runTool(standIn(), args("-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", "10808"));
        // Unset before the checks: a failing check returns at once and would leave the variable
        // set for the tests that follow.
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo::exists(stateHome.filePath(QStringLiteral("yundo-vpn/networksetup.json"))));
    }

    // A first state file gets a new file's mode under the caller's umask;
    // a later change keeps the mode the file has.
    void stateFileModeFollowsTheUmask()
    {
        const QString state = m_dir.filePath(QStringLiteral("state.json"));
        const QByteArray native = QFile::encodeName(state);
        const mode_t oldMask = ::umask(027);
        const int created = runTool(standIn(), args("-setwebproxystate", "Wi-Fi", "on")).exitCode;
        ::umask(oldMask);
        QCOMPARE(created, 0);
        struct stat info {};
        QCOMPARE(::stat(native.constData(), &info), 0);
        // A new file's 0666 without the bits of 027 gives 0640.
        QCOMPARE(uint(info.st_mode & 07777), 0640u);

        // Neither the umask 027 nor the common 022 gives a new file this mode (they give 0640 and
        // 0644), so it can only remain if the change carries it over.
        QCOMPARE(::chmod(native.constData(), 0604), 0);
        QCOMPARE(runTool(standIn(), args("-setwebproxystate", "Wi-Fi", "off")).exitCode, 0);
        QCOMPARE(::stat(native.constData(), &info), 0);
        QCOMPARE(uint(info.st_mode & 07777), 0604u);
        // No new file left beside it.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("state.json"), QStringLiteral("state.json.lock")}));
    }

    // A sparse state file as Qt's JSON writer lays it out: a missing value
    // reads as its default (a service without "enabled" is enabled), names
    // are UTF-8, and what the stand-in does not know survives a change.
    void readsASparseStateFile()
    {
        const QString wifi = QStringLiteral("Wi-Fi 家");
        const QJsonObject socks{{QStringLiteral("enabled"), true}, {QStringLiteral("server"), QStringLiteral("10.0.0.1")},
                                {QStringLiteral("port"), 1080}};
        // The first service has no "enabled" and carries a "note" as the unknown key; the second
        // has no proxy entries at all, so its reads below rest on defaults alone.
        const QJsonArray services{
            QJsonObject{{QStringLiteral("name"), wifi}, {QStringLiteral("socks"), socks}, {QStringLiteral("note"), 1}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Thunderbolt Bridge")}, {QStringLiteral("enabled"), false}},
        };
        const QString state = m_dir.filePath(QStringLiteral("state.json"));
        QVERIFY(writeFile(state, QJsonDocument(QJsonObject{{QStringLiteral("services"), services}}).toJson()));

        QCOMPARE(runTool(standIn(), args("-listallnetworkservices")).standardOutput,
                 QByteArray("An asterisk (*) denotes that a network service is disabled.\n"
                            "Wi-Fi 家\n*Thunderbolt Bridge\n"));
        QCOMPARE(runTool(standIn(), {QStringLiteral("-getsocksfirewallproxy"), wifi}).standardOutput,
                 QByteArray("Enabled: Yes\nServer: 10.0.0.1\nPort: 1080\nAuthenticated Proxy Enabled: 0\n"));
        QCOMPARE(runTool(standIn(), args("-getwebproxy", "Thunderbolt Bridge")).standardOutput, kUnset);
        QCOMPARE(runTool(standIn(), args("-getautoproxyurl", "Thunderbolt Bridge")).standardOutput,
                 QByteArray("URL: (null)\nEnabled: No\n"));

        QCOMPARE(runTool(standIn(), {QStringLiteral("-setwebproxystate"), wifi, QStringLiteral("on")}).exitCode, 0);
        const QJsonObject written = QJsonDocument::fromJson(readFile(state)).object();
        const QJsonObject first = written.value(QStringLiteral("services")).toArray().at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("note")), QJsonValue(1));
        QCOMPARE(first.value(QStringLiteral("socks")).toObject(), socks);
        // Only the value that was changed is stored. Server and port are not filled in with their
        // defaults.
        QCOMPARE(first.value(QStringLiteral("web")).toObject(), QJsonObject({{QStringLiteral("enabled"), true}}));
    }

    // Nine processes per round, three services by three proxy kinds, change the same file at once.
    // If two of them read the same old state, the later write would drop the earlier change, and
    // the port read back would be missing or left from the previous round.
    void concurrentChangesAreAllKept()
    {
        const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100/1000 LAN"),
                                   QStringLiteral("Bluetooth PAN")};
        const QStringList kinds{QStringLiteral("socksfirewall"), QStringLiteral("web"), QStringLiteral("secureweb")};
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<QProcess>> running;
            for (int s = 0; s < services.size(); ++s) {
                for (int k = 0; k < kinds.size(); ++k) {
                    auto process = std::make_unique<QProcess>();
                    // Differs for each round, service and kind, so a stale or misplaced value is
                    // recognised: round 1, s = 2, k = 1 gives 2000 + 20 + 1 = 2021. The read loop
                    // below must use the same formula.
                    const int port = 1000 * (round + 1) + 10 * s + k;
                    // start() does not wait for the process to end, which lets the nine overlap.
                    process->start(standIn(), {QStringLiteral("-set%1proxy").arg(kinds[k]), services[s],
                                               QStringLiteral("127.0.0.1"), QString::number(port)});
                    running.push_back(std::move(process));
                }
            }
            // All writers must have ended before the first read, or a change still on its way
            // would look lost.
            for (auto &process : running) {
                QVERIFY(process->waitForFinished(30000));
                QCOMPARE(process->exitCode(), 0);
            }
            for (int s = 0; s < services.size(); ++s) {
                for (int k = 0; k < kinds.size(); ++k) {
                    const int port = 1000 * (round + 1) + 10 * s + k;
                    const ToolRun run = runTool(standIn(), {QStringLiteral("-get%1proxy").arg(kinds[k]), services[s]});
                    QVERIFY2(run.standardOutput.contains("Port: " + QByteArray::number(port) + "\n"),
                             qPrintable(services[s] + QLatin1Char(' ') + kinds[k] + QLatin1String(": ")
                                        + QString::fromUtf8(run.standardOutput)));
                }
            }
        }
        QJsonParseError error;
        QJsonDocument::fromJson(readFile(m_dir.filePath(QStringLiteral("state.json"))), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestNetworksetup)
#include "tst_networksetup.moc"
