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

QCoro::Task<QStringList> ManualSystemProxy::list()
{
    co_return QStringList();
}

QCoro::Task<bool> ManualSystemProxy::enable(QStringList)
{
    co_return false;
}

QCoro::Task<bool> ManualSystemProxy::disableAll()
{
    co_return true;
}

QCoro::Task<bool> ManualSystemProxy::disable(QStringList)
{
    co_return true;
}

QCoro::Task<ProxyStatus> ManualSystemProxy::verify(QString)
{
    co_return ProxyStatus{};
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
