/*
 * Passes each request on to one of two members: the service lists, enables, disables and verifies,
 * and the reset switches everything off. Both work through the service's queue.
 */
#include "tunnel/proxy/NetworksetupSystemProxy.h"

// The reset takes its queue from the service, so m_service must stay declared before m_reset:
// members are built in declaration order.
NetworksetupSystemProxy::NetworksetupSystemProxy(ProxyAddress address)
    : m_service(std::move(address))
    , m_reset(m_service.operationQueue())
{
}

QString NetworksetupSystemProxy::host() const
{
    return m_service.proxyHost;
}

quint16 NetworksetupSystemProxy::port() const
{
    // The service keeps the port as text; toUShort() gives 0 for anything that is not a number
    // from 0 to 65535.
    return m_service.proxyPort.toUShort();
}

QCoro::Task<Result<QStringList>> NetworksetupSystemProxy::list()
{
    return m_service._listAllNetworkServices();
}

QCoro::Task<ProxyResult<>> NetworksetupSystemProxy::enable(QStringList services)
{
    return m_service.enableSockProxies(std::move(services));
}

QCoro::Task<ProxyResult<>> NetworksetupSystemProxy::disableAll()
{
    return m_service.disableAllSockProxies();
}

QCoro::Task<ProxyResult<>> NetworksetupSystemProxy::disable(QStringList services)
{
    return m_service.disableSockProxies(std::move(services));
}

QCoro::Task<Result<bool>> NetworksetupSystemProxy::verify(QString service)
{
    return m_service._verifyProxyStatus(std::move(service));
}

QCoro::Task<> NetworksetupSystemProxy::reset()
{
    return m_reset.reset();
}

QCoro::Task<> NetworksetupSystemProxy::reset(QStringList services)
{
    return m_reset.resetServices(std::move(services));
}

QCoro::Task<> NetworksetupSystemProxy::settled()
{
    // The frame holds the queue: the wait may outlive this object.
    const std::shared_ptr<SerialQueue> queue = m_service.operationQueue();
    // The turn comes once the operations queued earlier have finished, and is given up at once as
    // the frame ends.
    SerialQueue::Turn turn = co_await queue->enter();
}
