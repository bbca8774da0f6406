#include "tunnel/proxy/system_proxy_service.h"

#include "base/ChildProcess.h"

#include <QDebug>
#include <QProcess>

namespace {

using namespace std::chrono_literals;

// How long one run of the tool may take before it is given up.
constexpr std::chrono::milliseconds kToolTimeLimit = 15s;

void log(const QString &text)
{
    qDebug().noquote() << text;
}

// The operations below touch no member after a co_await: the service may be
// gone by the time a command ends, and they only need the proxy address.

QCoro::Task<Result<QStringList>> listServices()
{
    const QStringList arguments{QStringLiteral("-listallnetworkservices")};
    const Result<NetworksetupRun> outcome = co_await SystemProxyService::runNetworksetup(arguments);
    if (!outcome) {
        log(QStringLiteral("❌ [ProxyService] 执行 networksetup -listallnetworkservices 失败: ") + outcome.error());
        co_return Failure{outcome.error()};
    }
    const NetworksetupRun &run = *outcome;
    if (run.exitCode != 0) {
        log(QStringLiteral("⚠️ [ProxyService] 获取网络服务列表失败：") + run.standardError);
        co_return Failure{QStringLiteral("networksetup -listallnetworkservices exited with %1: %2")
                              .arg(run.exitCode)
                              .arg(run.standardError.trimmed())};
    }
    co_return SystemProxyService::parseServiceList(run.standardOutput);
}

QCoro::Task<Result<bool>> verify(QString service, QString host, QString port)
{
    const QStringList arguments{QStringLiteral("-getsocksfirewallproxy"), service};
    const Result<NetworksetupRun> outcome = co_await SystemProxyService::runNetworksetup(arguments);
    if (!outcome)
        co_return Failure{outcome.error()};
    const NetworksetupRun &run = *outcome;
    co_return run.exitCode == 0 && SystemProxyService::showsProxy(run.standardOutput, host, port);
}

// Runs the two set commands of one service; only an error of the tool
// itself (it could not be run) is reported, exit codes are not looked at.
QCoro::Task<std::optional<QString>> runSetCommands(QStringList first, QStringList second)
{
    const QList<QStringList> commands{first, second};
    for (const QStringList &arguments : commands) {
        const Result<NetworksetupRun> outcome = co_await SystemProxyService::runNetworksetup(arguments);
        if (!outcome)
            co_return outcome.error();
    }
    co_return std::nullopt;
}

// Runs the two set commands of one service and reads its setting back:
// whether the proxy is on and points at the core, or nothing when the tool
// failed (which is logged for the service).
QCoro::Task<std::optional<bool>> applyAndVerify(QString service, QStringList first, QStringList second,
                                                QString host, QString port)
{
    std::optional<QString> error = co_await runSetCommands(first, second);
    if (!error) {
        const Result<bool> active = co_await verify(service, host, port);
        if (active)
            co_return *active;
        error = active.error();
    }
    log(QStringLiteral("❌ [ProxyService] 处理服务 \"") + service + QStringLiteral("\" 异常: ") + *error);
    co_return std::nullopt;
}

QCoro::Task<ProxyResult<>> enableServices(QStringList services, QString host, QString port)
{
    if (services.isEmpty()) {
        log(QStringLiteral("⚠️ [ProxyService] 未找到任何网络服务，无法设置代理。"));
        co_return BasicFailure<ProxyFailure>{{{}, QStringLiteral("no network service listed")}};
    }
    log(QStringLiteral("ℹ️ [ProxyService] 发现网络服务：[") + services.join(QStringLiteral(", ")) + QLatin1Char(']'));

    int succeeded = 0;
    QStringList failed;
    for (const QString &service : services) {
        const QStringList setProxy{QStringLiteral("-setsocksfirewallproxy"), service, host, port};
        const QStringList switchOn{QStringLiteral("-setsocksfirewallactive"), service, QStringLiteral("on")};
        const std::optional<bool> active = co_await applyAndVerify(service, setProxy, switchOn, host, port);
        if (active && *active) {
            log(QStringLiteral("✅ [ProxyService] 服务 \"") + service + QStringLiteral("\" 的 SOCKS 代理已成功开启/验证通过。"));
            ++succeeded;
            continue;
        }
        if (active)
            log(QStringLiteral("❌ [ProxyService] 开启服务 \"") + service + QStringLiteral("\" 代理失败 (验证失败)。"));
        failed << service;
        // The first command may have taken where the second did not: a
        // service that failed is cleared again, not left half set.
        const QStringList clearProxy{QStringLiteral("-setsocksfirewallproxy"), service, QStringLiteral("empty"),
                                     QStringLiteral("empty")};
        const QStringList switchOff{QStringLiteral("-setsocksfirewallactive"), service, QStringLiteral("off")};
        co_await runSetCommands(clearProxy, switchOff);
    }
    log(QStringLiteral("---"));
    log(QStringLiteral("🏁 [ProxyService] 尝试设置 ") + QString::number(services.size())
        + QStringLiteral(" 个服务，成功开启 ") + QString::number(succeeded) + QStringLiteral(" 个。"));
    if (succeeded == 0)
        co_return BasicFailure<ProxyFailure>{{failed, QStringLiteral("no service took the proxy")}};
    co_return {};
}

QCoro::Task<ProxyResult<>> enableAll(QString host, QString port)
{
    const Result<QStringList> listed = co_await listServices();
    // A listing that failed is logged; enabling nothing then says so too.
    QStringList services;
    if (listed)
        services = *listed;
    co_return co_await enableServices(services, host, port);
}

QCoro::Task<ProxyResult<>> disableServices(QStringList services, QString host, QString port)
{
    int succeeded = 0;
    QStringList failed;
    for (const QString &service : services) {
        const QStringList clearProxy{QStringLiteral("-setsocksfirewallproxy"), service, QStringLiteral("empty"),
                                     QStringLiteral("empty")};
        const QStringList switchOff{QStringLiteral("-setsocksfirewallactive"), service, QStringLiteral("off")};
        const std::optional<bool> active = co_await applyAndVerify(service, clearProxy, switchOff, host, port);
        if (!active) {
            failed << service;
            continue;
        }
        if (*active) {
            log(QStringLiteral("❌ [ProxyService] 服务 \"") + service + QStringLiteral("\" 代理关闭验证失败。"));
            failed << service;
        } else {
            log(QStringLiteral("✅ [ProxyService] 服务 \"") + service + QStringLiteral("\" 的 SOCKS 代理已成功关闭/清空。"));
            ++succeeded;
        }
    }
    log(QStringLiteral("---"));
    log(QStringLiteral("🏁 [ProxyService] 尝试关闭 ") + QString::number(services.size())
        + QStringLiteral(" 个服务，成功关闭 ") + QString::number(succeeded) + QStringLiteral(" 个。"));
    if (!failed.isEmpty())
        co_return BasicFailure<ProxyFailure>{{failed, QStringLiteral("still pointing at the local proxy, or unread")}};
    co_return {};
}

QCoro::Task<ProxyResult<>> disableAll(QString host, QString port)
{
    const Result<QStringList> services = co_await listServices();
    if (!services || services->isEmpty())
        co_return {};
    co_return co_await disableServices(*services, host, port);
}

} // namespace

SystemProxyService::SystemProxyService(ProxyAddress address, QObject *parent)
    : SystemProxyService(std::move(address), nullptr, parent)
{
}

SystemProxyService::SystemProxyService(ProxyAddress address, std::shared_ptr<SerialQueue> queue, QObject *parent)
    : QObject(parent)
    , proxyHost(std::move(address.host))
    , proxyPort(QString::number(address.port))
    , m_queue(queue ? std::move(queue) : std::make_shared<SerialQueue>())
{
}

QCoro::Task<ProxyResult<>> SystemProxyService::enableAllSockProxies()
{
    // The frame keeps the queue alive while it waits or holds its turn.
    const std::shared_ptr<SerialQueue> queue = m_queue;
    const QString host = proxyHost;
    const QString port = proxyPort;
    SerialQueue::Turn turn = co_await queue->enter();
    co_return co_await enableAll(host, port);
}

QCoro::Task<ProxyResult<>> SystemProxyService::enableSockProxies(QStringList services)
{
    const std::shared_ptr<SerialQueue> queue = m_queue;
    const QString host = proxyHost;
    const QString port = proxyPort;
    SerialQueue::Turn turn = co_await queue->enter();
    co_return co_await enableServices(services, host, port);
}

QCoro::Task<ProxyResult<>> SystemProxyService::disableAllSockProxies()
{
    const std::shared_ptr<SerialQueue> queue = m_queue;
    const QString host = proxyHost;
    const QString port = proxyPort;
    SerialQueue::Turn turn = co_await queue->enter();
    co_return co_await disableAll(host, port);
}

QCoro::Task<ProxyResult<>> SystemProxyService::disableSockProxies(QStringList services)
{
    const std::shared_ptr<SerialQueue> queue = m_queue;
    const QString host = proxyHost;
    const QString port = proxyPort;
    SerialQueue::Turn turn = co_await queue->enter();
    if (services.isEmpty())
        co_return {};
    co_return co_await disableServices(services, host, port);
}

QCoro::Task<Result<QStringList>> SystemProxyService::_listAllNetworkServices()
{
    return listServices();
}

QCoro::Task<Result<bool>> SystemProxyService::_verifyProxyStatus(QString service)
{
    return verify(std::move(service), proxyHost, proxyPort);
}

QCoro::Task<Result<NetworksetupRun>> SystemProxyService::runNetworksetup(QStringList arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral("networksetup"));
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!co_await ChildProcess::awaitStarted(process))
        co_return Failure{process.errorString()};
    // A tool that hangs would hold every later change of the proxy behind it.
    if (!co_await ChildProcess::awaitEnded(process, kToolTimeLimit))
        co_return Failure{QStringLiteral("networksetup did not finish within %1 s").arg(kToolTimeLimit.count() / 1000)};
    NetworksetupRun run;
    run.exitCode = process.exitCode();
    // A tool ended by a signal did not succeed, whatever its status word says.
    if (process.exitStatus() == QProcess::CrashExit)
        run.exitCode = run.exitCode > 0 ? -run.exitCode : -1;
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    co_return run;
}

bool SystemProxyService::showsProxy(const QString &output, const QString &host, const QString &port)
{
    return output.contains(QStringLiteral("Enabled: Yes"))
        && output.contains(QStringLiteral("Server: ") + host)
        && output.contains(QStringLiteral("Port: ") + port);
}

QStringList SystemProxyService::parseServiceList(const QString &listing)
{
    QStringList services;
    const QStringList pieces = listing.split(QLatin1Char('\n'));
    for (const QString &piece : pieces) {
        const QString name = piece.trimmed();
        if (name.isEmpty() || name.startsWith(QLatin1String("An asterisk")) || name.startsWith(QLatin1String("Note:")))
            continue;
        services << name;
    }
    return services;
}
