// SystemProxyService and the system proxy reset against the networksetup
// stand-in found through PATH, with small scripted tools in front of it to
// inject faults or record the order of the commands.
#include "ConsoleCapture.h"
#include "TunnelFixtures.h"
#include "WaitForResult.h"

#include "tunnel/LocalProxy.h"
#include "tunnel/proxy/NetworksetupProxyReset.h"
#include "tunnel/proxy/system_proxy_service.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace TunnelFixtures;

namespace {

const QByteArray kLocalProxy = "Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\nAuthenticated Proxy Enabled: 0\n";
const QString kWifi = QStringLiteral("Wi-Fi");
const QString kUsb = QStringLiteral("USB 10/100/1000 LAN");
const QString kBluetooth = QStringLiteral("Bluetooth PAN");

// Keeps the order of the captured lines and drops unrelated output. The "---" separator carries no
// tag, so it has to be matched by its whole text.
QStringList proxyServiceLines(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("[ProxyService]")) || line == QLatin1String("---"))
            result << line;
    }
    return result;
}

// Compared character by character with the console, so a change of wording in the service's log
// has to be repeated here.
QString enabledLine(const QString &service)
{
    return QStringLiteral("✅ [ProxyService] 服务 \"%1\" 的 SOCKS 代理已成功开启/验证通过。").arg(service);
}

QString clearedLine(const QString &service)
{
    return QStringLiteral("✅ [ProxyService] 服务 \"%1\" 的 SOCKS 代理已成功关闭/清空。").arg(service);
}

QJsonObject proxySetting(bool enabled, const QString &server = {}, int port = 0)
{
    return {{QStringLiteral("enabled"), enabled}, {QStringLiteral("server"), server}, {QStringLiteral("port"), port}};
}

// The two flags are independent: enabled is about the service itself, everythingOn about its
// proxies. That allows a disabled service whose proxies are still on, which the reset test needs
// to show that such a service is not touched.
QJsonObject serviceState(const QString &name, bool enabled, bool everythingOn)
{
    const QJsonObject proxy = proxySetting(everythingOn, QStringLiteral("10.0.0.1"), 8080);
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("socks"), proxy},
        {QStringLiteral("web"), proxy},
        {QStringLiteral("secureweb"), proxy},
        {QStringLiteral("autoproxy"),
         QJsonObject{{QStringLiteral("enabled"), everythingOn}, {QStringLiteral("url"), QStringLiteral("http://10.0.0.1/p.pac")}}},
        {QStringLiteral("autodiscovery"), everythingOn},
    };
}

} // namespace

// Qt Test runs initTestCase() once, then init() before each test function and again before each of
// its data rows, so no row sees the state or the fake tool of the row before it.
class TestSystemProxy : public QObject
{
    Q_OBJECT

private:
    // PATH as it was before the first test. Every later value is built from it, and
    // cleanupTestCase() puts it back.
    QByteArray m_originalPath;
    // Owns the scripts and the state file of the current test. Replacing it in init() deletes the
    // previous directory along with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    void setPath(const QString &first)
    {
        qputenv("PATH", QFile::encodeName(first) + ':' + m_originalPath);
    }

    // A scripted networksetup first on PATH; REAL in the body names the stand-in.
    bool installFakeTool(QByteArray body, bool alone = false)
    {
        // Every occurrence of the four letters is replaced, so a body must not use them for
        // anything else. A script that hands over with "exec REAL" does not look itself up on PATH
        // again.
        body.replace("REAL", QFile::encodeName(standIn()));
        const QString dir = path(QStringLiteral("fake"));
        if (!writeScript(dir + QStringLiteral("/networksetup"), body))
            return false;
        // With alone set, nothing else can be found by name: once the script is gone there is no
        // other networksetup to fall back to. Such a body may use only shell built-ins and full
        // paths such as /bin/rm.
        if (alone)
            qputenv("PATH", QFile::encodeName(dir));
        else
            setPath(dir);
        return true;
    }

    bool seedState(const QJsonArray &services)
    {
        return writeFile(path(QStringLiteral("state.json")),
                         QJsonDocument(QJsonObject{{QStringLiteral("services"), services}}).toJson());
    }

    static QByteArray standInOutput(const QStringList &arguments)
    {
        return runTool(standIn(), arguments).standardOutput;
    }

    static QByteArray socks(const QString &service)
    {
        return standInOutput({QStringLiteral("-getsocksfirewallproxy"), service});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_originalPath = qgetenv("PATH");
        QVERIFY(QFileInfo(standIn()).isExecutable());
    }

    void init()
    {
        // Must come first, because path() resolves names against this directory.
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("NETWORKSETUP_STATE", QFile::encodeName(path(QStringLiteral("state.json"))));
        // Also undoes whatever a previous test did to PATH, including the cases that leave it with
        // a single directory.
        setPath(binDir());
    }

    void cleanupTestCase() { qputenv("PATH", m_originalPath); }

    void listingKeepsOnlyServiceNames_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("services");
        QTest::newRow("macOS listing")
            << QByteArray("An asterisk (*) denotes that a network service is disabled.\n"
                          "Wi-Fi\n*Bluetooth PAN\nThunderbolt Bridge\n")
            << QStringList{"Wi-Fi", "*Bluetooth PAN", "Thunderbolt Bridge"};
        // Covers padding, blank lines, a note after the header, a CRLF ending and a last line
        // without a newline. The asterisk of a disabled service is part of the expected name and
        // is not stripped.
        QTest::newRow("notes, blanks and surrounding space")
            << QByteArray("An asterisk (*) denotes that a network service is disabled.\n  Wi-Fi  \n\n   \n"
                          "Note: the list is incomplete\n\tUSB 10/100/1000 LAN\r\n*Bluetooth PAN")
            << QStringList{"Wi-Fi", "USB 10/100/1000 LAN", "*Bluetooth PAN"};
        QTest::newRow("header only") << QByteArray("An asterisk (*) denotes that a network service is disabled.\n")
                                     << QStringList{};
    }

    void listingKeepsOnlyServiceNames()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, services);
        QVERIFY(writeFile(path(QStringLiteral("listing.txt")), listing));
        // The fake prints the prepared text whatever arguments it gets, so the result depends only
        // on how the listing is parsed.
        QVERIFY(installFakeTool("cat '" + QFile::encodeName(path(QStringLiteral("listing.txt"))) + "'\n"));
        SystemProxyService service(localProxy());
        QCOMPARE(waitForResult(service._listAllNetworkServices()).value(), services);
    }

    void listingFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("logLine");
        // False where the line ends in a system-dependent error text; then only the beginning can
        // be compared.
        QTest::addColumn<bool>("exact");
        // The failure line carries standard error, never standard output.
        QTest::newRow("tool fails") << "fails" << QStringLiteral("⚠️ [ProxyService] 获取网络服务列表失败：boom\n") << true;
        QTest::newRow("tool missing") << "missing"
                                      << QStringLiteral("❌ [ProxyService] 执行 networksetup -listallnetworkservices 失败: ")
                                      << false;
    }

    void listingFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, logLine);
        QFETCH(bool, exact);
        if (fault == QLatin1String("fails")) {
            // Prints a plausible service name before failing. The exit code has to decide, or
            // Wi-Fi would be taken for a valid listing.
            QVERIFY(installFakeTool("echo Wi-Fi; echo boom >&2; exit 3\n"));
        } else {
            QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
            // PATH is replaced, not extended, so that no networksetup can be found and the process
            // fails to start.
            qputenv("PATH", QFile::encodeName(path(QStringLiteral("empty"))));
        }
        SystemProxyService service(localProxy());
        const auto checkFailureLine = [&](const QString &line) {
            // For an inexact row something must follow the prefix, so a message that lost its
            // error detail still fails the test.
            return exact ? line == logLine : (line.startsWith(logLine) && line.size() > logLine.size());
        };

        ConsoleCapture console;
        QVERIFY(!waitForResult(service._listAllNetworkServices()));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(checkFailureLine(console.lines().at(0)), qPrintable(console.lines().at(0)));

        console.clear();
        // Enabling treats a failed listing like an empty one: it logs the missing services after
        // the listing failure and fails as a whole.
        QVERIFY(!QCoro::waitFor(service.enableAllSockProxies()));
        QCOMPARE(console.lines().size(), 2);
        QVERIFY(checkFailureLine(console.lines().at(0)));
        QCOMPARE(console.lines().at(1), QStringLiteral("⚠️ [ProxyService] 未找到任何网络服务，无法设置代理。"));

        console.clear();
        // Disabling, in contrast, succeeds with nothing to close. The listing failure is the only
        // line it leaves.
        QVERIFY(QCoro::waitFor(service.disableAllSockProxies()));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(checkFailureLine(console.lines().at(0)));
    }

    void enableThenDisableOnEveryService()
    {
        SystemProxyService service(localProxy());
        ConsoleCapture console;
        // Succeeds although one of the three services is rejected: the summary counts two, and a
        // partial success is enough.
        QVERIFY(QCoro::waitFor(service.enableAllSockProxies()));
        // The disabled service's name keeps its "*", which the tool rejects.
        QCOMPARE(proxyServiceLines(console.lines()),
                 (QStringList{QStringLiteral("ℹ️ [ProxyService] 发现网络服务：[Wi-Fi, USB 10/100/1000 LAN, *Bluetooth PAN]"),
                              enabledLine(kWifi), enabledLine(kUsb),
                              QStringLiteral("❌ [ProxyService] 开启服务 \"*Bluetooth PAN\" 代理失败 (验证失败)。"),
                              QStringLiteral("---"),
                              QStringLiteral("🏁 [ProxyService] 尝试设置 3 个服务，成功开启 2 个。")}));
        QCOMPARE(socks(kWifi), kLocalProxy);
        QCOMPARE(socks(kUsb), kLocalProxy); // the name with spaces went as one argument
        QVERIFY(socks(kBluetooth).startsWith("Enabled: No\n"));

        console.clear();
        // All three count as closed, even the name the tool rejects. Closing is judged by the
        // read-back, and the error text for an unknown name does not read as an active proxy.
        QVERIFY(QCoro::waitFor(service.disableAllSockProxies()));
        QCOMPARE(proxyServiceLines(console.lines()),
                 (QStringList{clearedLine(kWifi), clearedLine(kUsb), clearedLine(QStringLiteral("*Bluetooth PAN")),
                              QStringLiteral("---"),
                              QStringLiteral("🏁 [ProxyService] 尝试关闭 3 个服务，成功关闭 3 个。")}));
        for (const QString &name : {kWifi, kUsb, kBluetooth})
            QCOMPARE(socks(name), QByteArray("Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n"));
    }

    // Named services: only those are set, even when the tool lists more.
    void enableNamedServicesOnly()
    {
        SystemProxyService service(localProxy());
        ConsoleCapture console;
        QVERIFY(QCoro::waitFor(service.enableSockProxies({kUsb})));
        QCOMPARE(proxyServiceLines(console.lines()),
                 (QStringList{QStringLiteral("ℹ️ [ProxyService] 发现网络服务：[USB 10/100/1000 LAN]"), enabledLine(kUsb),
                              QStringLiteral("---"),
                              QStringLiteral("🏁 [ProxyService] 尝试设置 1 个服务，成功开启 1 个。")}));
        QCOMPARE(socks(kUsb), kLocalProxy);
        QVERIFY(socks(kWifi).startsWith("Enabled: No\n"));

        console.clear();
        // An empty list is not a shorthand for all services. It fails with the same message as an
        // empty listing, and no service is touched.
        QVERIFY(!QCoro::waitFor(service.enableSockProxies({})));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("⚠️ [ProxyService] 未找到任何网络服务，无法设置代理。")});
        QVERIFY(QCoro::waitFor(service.disableAllSockProxies()));
    }

    void disableWithOneServiceStuck()
    {
        SystemProxyService service(localProxy());
        // Enabling has to happen before the fake is installed, otherwise Wi-Fi would have no
        // active proxy to get stuck on.
        QVERIFY(QCoro::waitFor(service.enableAllSockProxies()));
        // From now on every change to Wi-Fi is silently dropped.
        QVERIFY(installFakeTool("case \"$1\" in -set*) [ \"$2\" = Wi-Fi ] && exit 0;; esac\nexec REAL \"$@\"\n"));

        ConsoleCapture console;
        // One service left on fails the whole operation, whereas enabling needs just one success.
        // The other two are still closed, so the summary reads two of three.
        QVERIFY(!QCoro::waitFor(service.disableAllSockProxies()));
        QCOMPARE(proxyServiceLines(console.lines()),
                 (QStringList{QStringLiteral("❌ [ProxyService] 服务 \"Wi-Fi\" 代理关闭验证失败。"), clearedLine(kUsb),
                              clearedLine(QStringLiteral("*Bluetooth PAN")), QStringLiteral("---"),
                              QStringLiteral("🏁 [ProxyService] 尝试关闭 3 个服务，成功关闭 2 个。")}));
    }

    // Services are set at once, yet each counts only by its own read-back.
    void enableCountsEachServiceByItsOwnReadBack_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("enabled");
        // The dropped commands exit with 0, so they look successful and only the read-back can
        // reveal that nothing changed.
        const QByteArray dropped = "case \"$1\" in -set*) [ \"$2\" = Wi-Fi ] && exit 0;; esac\n";
        const QByteArray unreadable = "[ \"$1\" = -getsocksfirewallproxy ] && [ \"$2\" = Wi-Fi ] && kill -9 $$\n";
        QTest::newRow("one of two drops its changes") << dropped << QStringList{kWifi, kUsb} << true;
        QTest::newRow("the only one drops its changes") << dropped << QStringList{kWifi} << false;
        QTest::newRow("one of two cannot be read back") << unreadable << QStringList{kWifi, kUsb} << true;
    }

    void enableCountsEachServiceByItsOwnReadBack()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QStringList, services);
        QFETCH(bool, enabled);
        QVERIFY(installFakeTool(fault + "exec REAL \"$@\"\n"));
        SystemProxyService service(localProxy());
        ConsoleCapture console;
        const ProxyResult<> result = QCoro::waitFor(service.enableSockProxies(services));
        // With Wi-Fi and USB the result is ok because USB succeeded; with Wi-Fi alone no service
        // is left to carry it.
        QCOMPARE(result.ok(), enabled);
        QVERIFY(console.lines().contains(QStringLiteral("❌ [ProxyService] 开启服务 \"Wi-Fi\" 代理失败 (验证失败)。")));
        // Only the row with the single service gets here. The error names the services that could
        // not be enabled.
        if (!result.ok())
            QCOMPARE(result.error().services, QStringList{kWifi});
        // Holds for the unreadable case too, where the setting was really applied: a service that
        // cannot be confirmed is cleared again, not left half configured.
        QVERIFY(socks(kWifi).startsWith("Enabled: No\n"));
        if (services.contains(kUsb))
            QCOMPARE(socks(kUsb), kLocalProxy);
    }

    // A listing that works but names no service logs no listing failure. Enabling still fails
    // because it has nothing to set, while disabling succeeds silently.
    void noServices()
    {
        QVERIFY(seedState({}));
        SystemProxyService service(localProxy());
        ConsoleCapture console;
        QVERIFY(!QCoro::waitFor(service.enableAllSockProxies()));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("⚠️ [ProxyService] 未找到任何网络服务，无法设置代理。")});
        console.clear();
        QVERIFY(QCoro::waitFor(service.disableAllSockProxies()));
        QCOMPARE(console.lines(), QStringList());
    }

    void readBackIsASubstringTest_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("active");
        QTest::newRow("as macOS prints it") << kLocalProxy << 0 << true;
        QTest::newRow("anywhere in the text") << QByteArray("x Enabled: Yesy Server: 127.0.0.1z Port: 10808!") << 0 << true;
        QTest::newRow("longer values still contain them")
            << QByteArray("Enabled: Yes\nServer: 127.0.0.10\nPort: 108080\n") << 0 << true;
        QTest::newRow("switched off") << QByteArray("Enabled: No\nServer: 127.0.0.1\nPort: 10808\n") << 0 << false;
        QTest::newRow("another server") << QByteArray("Enabled: Yes\nServer: 10.0.0.1\nPort: 10808\n") << 0 << false;
        QTest::newRow("another port") << QByteArray("Enabled: Yes\nServer: 127.0.0.1\nPort: 1080\n") << 0 << false;
        // The text alone would pass; the exit code overrules it.
        QTest::newRow("non-zero exit code") << kLocalProxy << 8 << false;
        QTest::newRow("unknown service")
            << QByteArray("** Error: Unable to find item in network database.\n") << 0 << false;
    }

    void readBackIsASubstringTest()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(bool, active);
        QVERIFY(writeFile(path(QStringLiteral("out.txt")), output));
        // Any call other than the expected query exits with 99, so the active rows also prove that
        // a service name with a space arrives as one argument.
        QVERIFY(installFakeTool("[ \"$1\" = -getsocksfirewallproxy ] && [ \"$2\" = 'My Service' ] || exit 99\n"
                                "cat '" + QFile::encodeName(path(QStringLiteral("out.txt"))) + "'\nexit "
                                + QByteArray::number(exitCode) + "\n"));
        SystemProxyService service(localProxy());
        const Result<bool> status = waitForResult(service._verifyProxyStatus(QStringLiteral("My Service")));
        // A tool that ran but returned a non-zero code gives the answer false, not an error. An
        // error means that no answer could be obtained, as when the tool cannot be started.
        QVERIFY2(status, qPrintable(status.error()));
        QCOMPARE(*status, active);
    }

    void toolLostAfterListingFailsEachServiceAlone()
    {
        // Lists two services, then removes itself: every later command fails to start.
        QVERIFY(installFakeTool("echo 'An asterisk (*) denotes that a network service is disabled.'\n"
                                "echo Wi-Fi; echo 'USB 10/100/1000 LAN'; /bin/rm -f \"$0\"\n",
                                true));
        SystemProxyService service(localProxy());
        ConsoleCapture console;
        QVERIFY(!QCoro::waitFor(service.enableAllSockProxies()));
        const QStringList lines = proxyServiceLines(console.lines());
        // The listing, one line per service, the separator and the summary. The first service's
        // failure to start a command does not keep the second from being tried.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("ℹ️ [ProxyService] 发现网络服务：[Wi-Fi, USB 10/100/1000 LAN]"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("❌ [ProxyService] 处理服务 \"Wi-Fi\" 异常: ")), qPrintable(lines.at(1)));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("❌ [ProxyService] 处理服务 \"USB 10/100/1000 LAN\" 异常: ")));
        QCOMPARE(lines.at(3), QStringLiteral("---"));
        QCOMPARE(lines.at(4), QStringLiteral("🏁 [ProxyService] 尝试设置 2 个服务，成功开启 0 个。"));

        // The result holds no value at all, which differs from a value of false for a proxy that
        // is off.
        const Result<bool> status = waitForResult(service._verifyProxyStatus(kWifi));
        QVERIFY(!status);
    }

    // The commands of each operation (each begins with the listing), by
    // service, each service's in the order they ran.
    static QList<QMap<QString, QStringList>> byOperationAndService(const QStringList &commands)
    {
        QList<QMap<QString, QStringList>> operations;
        for (const QString &command : commands) {
            if (command.startsWith(QLatin1String("-listallnetworkservices")))
                operations.append(QMap<QString, QStringList>());
            // Gives a command logged before any listing a place of its own, since last() must not
            // be called on an empty list.
            if (operations.isEmpty())
                operations.append(QMap<QString, QStringList>());
            operations.last()[command.section(QLatin1Char('|'), 1, 1)].append(command);
        }
        return operations;
    }

    void operationsRunOneAfterAnotherInStartOrder_data()
    {
        QTest::addColumn<QStringList>("operations");
        // The state that the last operation in the list should leave behind; an earlier operation
        // finishing late would turn it around.
        QTest::addColumn<bool>("endsOn");
        QTest::newRow("enable, disable") << QStringList{"enable", "disable"} << false;
        QTest::newRow("disable, enable") << QStringList{"disable", "enable"} << true;
        QTest::newRow("enable, reset") << QStringList{"enable", "reset"} << false;
        QTest::newRow("reset, enable") << QStringList{"reset", "enable"} << true;
        QTest::newRow("disconnect, then reconnect") << QStringList{"enable", "disable", "reset", "enable"} << true;
    }

    void operationsRunOneAfterAnotherInStartOrder()
    {
        QFETCH(QStringList, operations);
        QFETCH(bool, endsOn);
        const QByteArray logPath = QFile::encodeName(path(QStringLiteral("commands.log")));
        QVERIFY(installFakeTool("printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" + logPath + "'\nexec REAL \"$@\"\n"));

        SystemProxyService service(localProxy());
        // Built on the service's own queue, which is what makes a reset and the service's
        // operations wait for each other.
        NetworksetupProxyReset reset(service.operationQueue());
        // The coroutine refers to this lambda's captures and to the caller's string even after it
        // suspends. The lambda, the service, the reset and the operations list must therefore
        // outlive every task, which they do because all tasks are awaited below.
        const auto start = [&](const QString &operation) -> QCoro::Task<> {
            if (operation == QLatin1String("enable"))
                static_cast<void>(co_await service.enableAllSockProxies());
            else if (operation == QLatin1String("disable"))
                static_cast<void>(co_await service.disableAllSockProxies());
            else
                co_await reset.reset();
        };
        // All started back to back, none waited for before the next starts.
        std::vector<QCoro::Task<>> running;
        // A QCoro task begins running when it is called, not when it is awaited, so this loop
        // fixes the start order.
        for (const QString &operation : operations)
            running.push_back(start(operation));
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));

        const QStringList all{kWifi, kUsb, QStringLiteral("*Bluetooth PAN")};
        QStringList expected;
        // Per operation this gives 11 lines for enable (the listing, two each for Wi-Fi and USB,
        // six for the disabled service), 10 for disable and 11 for reset. The row "enable,
        // disable" thus expects 21 commands.
        for (const QString &operation : operations) {
            expected << QStringLiteral("-listallnetworkservices||");
            if (operation == QLatin1String("reset")) {
                // The reset leaves out the disabled service and sends five switches per enabled
                // one, with no read-back.
                for (const QString &name : {kWifi, kUsb}) {
                    for (const char *command : {"-setautoproxystate", "-setproxyautodiscovery", "-setwebproxystate",
                                                "-setsecurewebproxystate", "-setsocksfirewallproxystate"})
                        expected << QStringLiteral("%1|%2|off").arg(QLatin1String(command), name);
                }
                continue;
            }
            const bool enable = operation == QLatin1String("enable");
            for (const QString &name : all) {
                const QString read = QStringLiteral("-getsocksfirewallproxy|%1|").arg(name);
                if (enable) {
                    // Setting switches the proxy on; the switch is sent only
                    // where the read-back shows it still off.
                    expected << QStringLiteral("-setsocksfirewallproxy|%1|127.0.0.1").arg(name) << read;
                    // The starred name never reads back as active, so it alone gets the explicit
                    // switch and a second read.
                    if (name.startsWith(QLatin1Char('*')))
                        expected << QStringLiteral("-setsocksfirewallactive|%1|on").arg(name) << read;
                } else {
                    expected << QStringLiteral("-setsocksfirewallproxy|%1|empty").arg(name)
                             << QStringLiteral("-setsocksfirewallactive|%1|off").arg(name) << read;
                }
                // The disabled service takes no setting: whatever half of
                // it might have taken is cleared again.
                if (enable && name.startsWith(QLatin1Char('*')))
                    expected << QStringLiteral("-setsocksfirewallproxy|%1|empty").arg(name)
                             << QStringLiteral("-setsocksfirewallactive|%1|off").arg(name);
            }
        }
        const QStringList recorded = QString::fromUtf8(readFile(path(QStringLiteral("commands.log"))))
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Services are changed at once, so only each service's own commands
        // keep an order within an operation.
        QCOMPARE(byOperationAndService(recorded), byOperationAndService(expected));
        // The disabled service is left out, as it never takes a setting and would stay off in
        // every row.
        for (const QString &name : {kWifi, kUsb})
            QCOMPARE(socks(name).startsWith("Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\n"), endsOn);
    }

    void resetSwitchesOffEveryProxyOfEnabledServices()
    {
        // Every proxy starts switched on, so each "off" found later is the work of the reset. The
        // disabled service serves as the control.
        QVERIFY(seedState({serviceState(kWifi, true, true), serviceState(kUsb, true, true),
                           serviceState(kBluetooth, false, true)}));
        SystemProxyService service(localProxy());
        NetworksetupProxyReset reset(service.operationQueue());
        ConsoleCapture console;
        QCoro::waitFor(reset.reset());
        QCOMPARE(console.lines(), QStringList()); // the reset reports nothing

        for (const QString &name : {kWifi, kUsb}) {
            for (const char *get : {"-getsocksfirewallproxy", "-getwebproxy", "-getsecurewebproxy"})
                QVERIFY(standInOutput({QLatin1String(get), name}).startsWith("Enabled: No\n"));
            // The automatic proxy query prints its URL first and the switch last, hence the check
            // at the end of the text.
            QVERIFY(standInOutput({QStringLiteral("-getautoproxyurl"), name}).endsWith("Enabled: No\n"));
            QCOMPARE(standInOutput({QStringLiteral("-getproxyautodiscovery"), name}),
                     QByteArray("Auto Proxy Discovery: Off\n"));
        }
        // The disabled service is left as it was.
        QVERIFY(socks(kBluetooth).startsWith("Enabled: Yes\n"));
        QCOMPARE(standInOutput({QStringLiteral("-getproxyautodiscovery"), kBluetooth}),
                 QByteArray("Auto Proxy Discovery: On\n"));
    }
};

// Provides a QCoreApplication, so the tests need no display but still have the application object
// that processes and awaited tasks rely on.
QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
