#pragma once

#include "platform/ISystemProxy.h"
#include "tunnel/proxy/ProxyAddress.h"

// The system proxy of a desktop whose setting the client cannot change
// (XFCE, sway, no desktop session): nothing is set or cleared, and the user
// points programs at host:port by hand.
class ManualSystemProxy final : public ISystemProxy
{
public:
    explicit ManualSystemProxy(ProxyAddress address);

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
    bool canSet() const override;

private:
    ProxyAddress m_address;
};
