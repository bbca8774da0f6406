/*
 * Answers each request at once without touching a desktop setting: there are no services to list,
 * enabling fails, and clearing succeeds because nothing was ever set.
 */
#include "tunnel/proxy/ManualSystemProxy.h"

ManualSystemProxy::ManualSystemProxy(ProxyAddress address)
    : m_address(std::move(address))
{
}

QString ManualSystemProxy::host() const
{
    return m_address.host;
}

quint16 ManualSystemProxy::port() const
{
    return m_address.port;
}

QCoro::Task<Result<QStringList>> ManualSystemProxy::list()
{
    co_return QStringList();
}

QCoro::Task<ProxyResult<>> ManualSystemProxy::enable(QStringList services)
{
    // The failure names all the requested services, since none of them was set.
    co_return BasicFailure<ProxyFailure>{{services, QStringLiteral("the proxy is set by hand here")}};
}

QCoro::Task<ProxyResult<>> ManualSystemProxy::disableAll()
{
    co_return {};
}

QCoro::Task<ProxyResult<>> ManualSystemProxy::disable(QStringList)
{
    co_return {};
}

QCoro::Task<Result<bool>> ManualSystemProxy::verify(QString)
{
    // A successful answer of false, not an error: no service here can be confirmed as pointing at
    // the proxy.
    co_return false;
}

QCoro::Task<> ManualSystemProxy::reset()
{
    co_return;
}

QCoro::Task<> ManualSystemProxy::reset(QStringList)
{
    co_return;
}

QCoro::Task<> ManualSystemProxy::settled()
{
    co_return;
}

bool ManualSystemProxy::canSet() const
{
    return false;
}
