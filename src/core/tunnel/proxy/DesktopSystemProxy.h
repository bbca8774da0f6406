#pragma once

#include "platform/IDesktopProxySetting.h"
#include "platform/ISystemProxy.h"
#include "tunnel/proxy/ProxyAddress.h"

#include <memory>

// The system proxy of a Linux desktop: its one proxy setting is the only
// service. Enabling points it at the local core; disabling and the reset put
// back what it held before (the snapshot taken before enabling, or the
// journal's after a crash, or the defaults when nothing was recorded) for
// each key that still holds what enabling wrote: a key the user changed
// meanwhile is left alone. Every read is what the desktop's other programs
// read now. Changes run one after another, in the order they
// were started, and may outlive this object.
class DesktopSystemProxy final : public ISystemProxy
{
public:
    DesktopSystemProxy(std::unique_ptr<IDesktopProxySetting> setting, ProxyAddress address);
    ~DesktopSystemProxy() override;

    QString host() const override;
    quint16 port() const override;

    QCoro::Task<Result<QStringList>> list() override;
    QCoro::Task<ProxyResult<>> enable(QStringList services) override;
    QCoro::Task<ProxyResult<>> disableAll() override;
    QCoro::Task<ProxyResult<>> disable(QStringList services) override;
    QCoro::Task<Result<bool>> verify(QString service) override;
    QCoro::Task<bool> holdsOurValues(QString service) override;
    QCoro::Task<> reset() override;
    QCoro::Task<> reset(QStringList services) override;
    QCoro::Task<> settled() override;
    QCoro::Task<ProxySnapshot> snapshot() override;
    void setPrevious(ProxySnapshot previous) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
