/*
 * Switches the proxies off by running networksetup once for each combination of enabled service
 * and proxy kind, one after another. The whole reset, listing included, waits for its turn in a
 * queue, which can be shared with other users.
 */
#include "platform/NetworksetupProxyReset.h"

#include "utils/SerialQueue.h"
#include "utils/system_proxy_service.h"

#include <QStringList>

// Without a queue from the caller it makes its own, which orders only the resets of this object.
NetworksetupProxyReset::NetworksetupProxyReset(std::shared_ptr<SerialQueue> queue)
    : m_queue(queue ? std::move(queue) : std::make_shared<SerialQueue>())
{
}

QCoro::Task<> NetworksetupProxyReset::reset()
{
    // The frame holds the queue: the reset may outlive its owner.
    const std::shared_ptr<SerialQueue> queue = m_queue;
    // Held as a local until the coroutine ends, so the turn covers every command below.
    SerialQueue::Turn turn = co_await queue->enter();

    const QStringList listArguments{QStringLiteral("-listallnetworkservices")};
    const NetworksetupOutcome listing = co_await SystemProxyService::runNetworksetup(listArguments);
    if (listing.failed() || listing.run().exitCode != 0)
        co_return;

    const QStringList switches{
        QStringLiteral("-setautoproxystate"),
        QStringLiteral("-setproxyautodiscovery"),
        QStringLiteral("-setwebproxystate"),
        QStringLiteral("-setsecurewebproxystate"),
        QStringLiteral("-setsocksfirewallproxystate"),
    };
    const QStringList services = SystemProxyService::parseServiceList(listing.run().standardOutput);
    for (const QString &service : services) {
        // networksetup marks a disabled service with a leading asterisk.
        if (service.startsWith(QLatin1Char('*')))
            continue;
        for (const QString &command : switches) {
            const QStringList arguments{command, service, QStringLiteral("off")};
            const NetworksetupOutcome outcome = co_await SystemProxyService::runNetworksetup(arguments);
            // A non-zero exit code does not end the loop; the next switch is still tried.
            if (outcome.failed())
                co_return; // the tool cannot be run: nothing else will work either
        }
    }
}
