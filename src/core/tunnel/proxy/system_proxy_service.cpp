#include "tunnel/proxy/system_proxy_service.h"

#include "base/ChildProcess.h"

#include <QDebug>
#include <QProcess>

#include <vector>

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

// Runs set commands of one service in turn; only an error of the tool
// itself (it could not be run) is reported, exit codes are not looked at.
QCoro::Task<std::optional<QString>> runSetCommands(QList<QStringList> commands)
{
    for (const QStringList &arguments : commands) {
        const Result<NetworksetupRun> outcome = co_await SystemProxyService::runNetworksetup(arguments);
        if (!outcome)
            co_return outcome.error();
    }
    co_return std::nullopt;
}

// Runs the set commands of one service and reads its setting back: whether
// the proxy is on and points at the core, or the tool's error.
QCoro::Task<Result<bool>> applyAndVerify(QString service, QList<QStringList> commands, QString host, QString port)
{
    if (const std::optional<QString> error = co_await runSetCommands(std::move(commands)))
        co_return Failure{*error};
    co_return co_await verify(service, host, port);
}

QStringList switchCommand(const QString &service, bool on)
{
    return {QStringLiteral("-setsocksfirewallactive"), service, on ? QStringLiteral("on") : QStringLiteral("off")};
}

// The proxy cleared, then switched off (clearing alone leaves it on).
QList<QStringList> clearCommands(const QString &service)
{
    const QStringList clear{QStringLiteral("-setsocksfirewallproxy"), service, QStringLiteral("empty"),
                            QStringLiteral("empty")};
    return {clear, switchCommand(service, false)};
}

// Points one service at the core. Setting the proxy switches it on as well
// (as on macOS), so the switch is sent only where the read-back shows it
// still off; either way the service counts only once read back pointing at
// the core.
QCoro::Task<Result<bool>> enableService(QString service, QString host, QString port)
{
    QList<QStringList> setProxy;
    setProxy.append(QStringList{QStringLiteral("-setsocksfirewallproxy"), service, host, port});
    const Result<bool> set = co_await applyAndVerify(service, setProxy, host, port);
    if (!set || *set)
        co_return set;
    QList<QStringList> switchOn;
    switchOn.append(switchCommand(service, true));
    co_return co_await applyAndVerify(service, switchOn, host, port);
}

QCoro::Task<Result<bool>> disableService(QString service, QString host, QString port)
{
    return applyAndVerify(service, clearCommands(service), host, port);
}

// Runs one change on every service at once (the tool locks its state per
// call) and hands back each service's outcome in the order of the list, so
// that what is logged reads the same whichever finished first.
QCoro::Task<QList<Result<bool>>> onEveryService(QStringList services,
                                                QCoro::Task<Result<bool>> (*change)(QString, QString, QString),
                                                QString host, QString port)
{
    std::vector<QCoro::Task<Result<bool>>> running;
    running.reserve(size_t(services.size()));
    for (const QString &service : services)
        running.push_back(change(service, host, port));
    QList<Result<bool>> outcomes;
    for (QCoro::Task<Result<bool>> &task : running)
        outcomes.append(co_await std::move(task));
    co_return outcomes;
}

void logToolFailure(const QString &service, const Result<bool> &outcome)
{
    log(QStringLiteral("❌ [ProxyService] 处理服务 \"") + service + QStringLiteral("\" 异常: ") + outcome.error());
}

QCoro::Task<ProxyResult<>> enableServices(QStringList services, QString host, QString port)
{
    if (services.isEmpty()) {
        log(QStringLiteral("⚠️ [ProxyService] 未找到任何网络服务，无法设置代理。"));
        co_return BasicFailure<ProxyFailure>{{{}, QStringLiteral("no network service listed")}};
    }
    log(QStringLiteral("ℹ️ [ProxyService] 发现网络服务：[") + services.join(QStringLiteral(", ")) + QLatin1Char(']'));

    const QList<Result<bool>> outcomes = co_await onEveryService(services, enableService, host, port);
    int succeeded = 0;
    QStringList failed;
    for (qsizetype i = 0; i < services.size(); ++i) {
        const QString &service = services.at(i);
        const Result<bool> &active = outcomes.at(i);
        if (active && *active) {
            log(QStringLiteral("✅ [ProxyService] 服务 \"") + service + QStringLiteral("\" 的 SOCKS 代理已成功开启/验证通过。"));
            ++succeeded;
            continue;
        }
        if (active)
            log(QStringLiteral("❌ [ProxyService] 开启服务 \"") + service + QStringLiteral("\" 代理失败 (验证失败)。"));
        else
            logToolFailure(service, active);
        failed << service;
    }
    // The set command may have taken where the check did not: a service
    // that failed is cleared again, not left half set.
    std::vector<QCoro::Task<std::optional<QString>>> clearing;
    for (const QString &service : std::as_const(failed))
        clearing.push_back(runSetCommands(clearCommands(service)));
    for (QCoro::Task<std::optional<QString>> &task : clearing)
        co_await std::move(task);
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
    const QList<Result<bool>> outcomes = co_await onEveryService(services, disableService, host, port);
    int succeeded = 0;
    QStringList failed;
    for (qsizetype i = 0; i < services.size(); ++i) {
        const QString &service = services.at(i);
        const Result<bool> &active = outcomes.at(i);
        if (!active) {
            logToolFailure(service, active);
            failed << service;
        } else if (*active) {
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
