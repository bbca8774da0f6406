#include "tunnel/TunnelRecovery.h"

#include "base/ProcessEnd.h"
#include "base/ProcessPath.h"
#include "platform/ISystemProxy.h"
#include "platform/IToast.h"
#include "tunnel/Tunnel.h"
#include "tunnel/TunnelJournal.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

void log(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[TunnelRecovery] ") + text;
}

// Whether the process still runs the recorded executable, and that
// executable is our core in one of our core directories. A process id that
// now belongs to another program, or our core's path in another place, is
// not.
bool runsOurCore(const TunnelRecord &record, const QStringList &coreDirectories)
{
    if (record.corePid <= 0 || record.coreExecutable.isEmpty())
        return false;
    const QFileInfo recorded(record.coreExecutable);
    const QString recordedDirectory = QDir::cleanPath(recorded.absolutePath());
    const bool ours = std::any_of(coreDirectories.cbegin(), coreDirectories.cend(), [&](const QString &dir) {
        return QDir::cleanPath(dir) == recordedDirectory;
    });
    if (!recorded.isAbsolute() || !ours)
        return false;
    const QString running = ProcessPath::executableOf(record.corePid);
    // A core file replaced while the core ran shows as deleted.
    return running == record.coreExecutable || running == record.coreExecutable + QStringLiteral(" (deleted)");
}

QCoro::Task<bool> stopCore(TunnelRecord record, QStringList coreDirectories)
{
    return ProcessEnd::end(record.corePid, [record, coreDirectories] { return runsOurCore(record, coreDirectories); });
}

} // namespace

namespace TunnelRecovery {

QCoro::Task<Outcome> run(IToast &toast, QStringList coreDirectories, std::unique_ptr<ISystemProxy> systemProxy)
{
    Outcome outcome;
    const auto journal = TunnelJournal::read();
    if (!journal && journal.error().kind == TunnelJournal::ReadError::Kind::NoRecord)
        co_return outcome;
    outcome.found = true;
    if (!journal) {
        outcome.unreadable = true;
        TunnelJournal::remove();
        log(QStringLiteral("上次的连接记录无法读取，已删除：") + journal.error().reason);
        co_return outcome;
    }
    const TunnelRecord record = journal.value();
    log(QStringLiteral("检测到上次异常退出，正在恢复网络设置"));

    // The orphaned core first: traffic stops going through its configuration.
    outcome.coreStopped = co_await stopCore(record, coreDirectories);
    log(outcome.coreStopped
            ? QStringLiteral("已结束上次遗留的代理核心，进程 ") + QString::number(record.corePid)
            : QStringLiteral("上次的代理核心已不在运行，进程 ") + QString::number(record.corePid)
                + QStringLiteral(" 未被结束"));

    // Only what still points at the recorded proxy is ours to switch off.
    if (!systemProxy)
        systemProxy = Tunnel::createSystemProxy();
    ISystemProxy &proxy = *systemProxy;
    const bool ourProxy = record.host == proxy.host() && record.port == proxy.port();
    // A desktop's setting goes back to what it held before, key by key: a
    // crash between two writes leaves some keys of ours in place.
    proxy.setPrevious(record.previous);
    for (const QString &service : record.services) {
        const bool ours = ourProxy && co_await proxy.holdsOurValues(service);
        (ours ? outcome.cleared : outcome.leftAlone) << service;
    }
    if (!outcome.cleared.isEmpty()) {
        // Switched off and reset one after the other: the system proxy runs
        // its changes in order.
        auto switchingOff = proxy.disable(outcome.cleared);
        auto resetting = proxy.reset(outcome.cleared);
        static_cast<void>(co_await switchingOff);
        co_await resetting;
    }
    for (const QString &service : std::as_const(outcome.cleared))
        log(QStringLiteral("已关闭服务 \"") + service + QStringLiteral("\" 指向本地代理的 SOCKS 设置"));
    for (const QString &service : std::as_const(outcome.leftAlone))
        log(QStringLiteral("服务 \"") + service + QStringLiteral("\" 已不再指向本地代理，保持不变"));

    TunnelJournal::remove();
    log(QStringLiteral("已删除上次的连接记录"));
    toast.showInfo(QStringLiteral("检测到上次异常退出，已恢复网络设置"));
    co_return outcome;
}

} // namespace TunnelRecovery
