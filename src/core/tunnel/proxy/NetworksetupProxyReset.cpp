/*
 * Switches off automatic, web, secure web and SOCKS proxies by running networksetup once per
 * service and switch. Both entry points first wait for a turn on the queue and keep it until their
 * last command ends, so operations sharing that queue cannot interleave with a reset. One takes
 * its services from the tool's own listing, the other from the caller.
 */
#include "tunnel/proxy/NetworksetupProxyReset.h"

#include "base/SerialQueue.h"
#include "tunnel/proxy/system_proxy_service.h"

#include <QStringList>

// Without a queue it makes its own, which orders resets only among themselves.
NetworksetupProxyReset::NetworksetupProxyReset(std::shared_ptr<SerialQueue> queue)
    : m_queue(queue ? std::move(queue) : std::make_shared<SerialQueue>())
{
}

namespace {

// Every proxy of each enabled service switched off, one command after another.
QCoro::Task<> switchOff(QStringList services)
{
    const QStringList switches{
        QStringLiteral("-setautoproxystate"),
        QStringLiteral("-setproxyautodiscovery"),
        QStringLiteral("-setwebproxystate"),
        QStringLiteral("-setsecurewebproxystate"),
        QStringLiteral("-setsocksfirewallproxystate"),
    };
    for (const QString &service : services) {
        // With "Wi-Fi" and "*Bridge" listed, five commands run, all for Wi-Fi.
        if (service.startsWith(QLatin1Char('*')))
            continue;
        for (const QString &command : switches) {
            const QStringList arguments{command, service, QStringLiteral("off")};
            // The exit code is not looked at, so a switch that one service refuses does not keep
            // the remaining ones from running.
            const Result<NetworksetupRun> outcome = co_await SystemProxyService::runNetworksetup(arguments);
            if (!outcome)
                co_return; // the tool cannot be run: nothing else will work either
        }
    }
}

} // namespace

QCoro::Task<> NetworksetupProxyReset::reset()
{
    // The frame holds the queue: the reset may outlive its owner.
    const std::shared_ptr<SerialQueue> queue = m_queue;
    SerialQueue::Turn turn = co_await queue->enter();

    const QStringList listArguments{QStringLiteral("-listallnetworkservices")};
    const Result<NetworksetupRun> listing = co_await SystemProxyService::runNetworksetup(listArguments);
    if (!listing || listing->exitCode != 0)
        co_return;
    co_await switchOff(SystemProxyService::parseServiceList(listing->standardOutput));
}

QCoro::Task<> NetworksetupProxyReset::resetServices(QStringList services)
{
    // Copied before the first suspension, while the object is still there to read from.
    const std::shared_ptr<SerialQueue> queue = m_queue;
    SerialQueue::Turn turn = co_await queue->enter();
    co_await switchOff(services);
}
