#pragma once

#include "platform/ISystemProxy.h"
#include "tunnel/proxy/NetworksetupProxyReset.h"
#include "tunnel/proxy/system_proxy_service.h"

// The system proxy set with the macOS tool "networksetup", service by
// service (on Linux, its stand-in). The reset shares the service's queue, so
// every change runs in the order it was started.
class NetworksetupSystemProxy final : public ISystemProxy
{
public:
    explicit NetworksetupSystemProxy(ProxyAddress address);

    QString host() const override;
    quint16 port() const override;

    QCoro::Task<Result<QStringList>> list() override;
    QCoro::Task<ProxyResult<>> enable(QStringList services) override;
    QCoro::Task<ProxyResult<>> disableAll() override;
    QCoro::Task<ProxyResult<>> disable(QStringList services) override;
    QCoro::Task<Result<bool>> verify(QString service) override;
    QCoro::Task<> reset() override;
    QCoro::Task<> reset(QStringList services) override;
    QCoro::Task<> settled() override;

private:
    SystemProxyService m_service;
    NetworksetupProxyReset m_reset;
};
