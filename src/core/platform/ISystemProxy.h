#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// Whether a service's proxy is on and points at the local core, or the error
// that kept the system from answering.
struct ProxyStatus {
    bool active = false;
    std::optional<QString> error;
};

// The machine's system proxy setting, as the tunnel uses it: pointed at the
// local core while connected and cleared again afterwards. A service is what
// the platform sets on its own (a macOS network service, say).
//
// Changes (enable, disable, reset) run one after another in the order they
// were started, so the one started last decides the final setting. Every
// operation may outlive the object that started it.
class ISystemProxy
{
public:
    virtual ~ISystemProxy() = default;

    // Where the setting points while connected.
    virtual QString host() const = 0;
    virtual quint16 port() const = 0;

    // The services as the system lists them now; empty on any failure.
    virtual QCoro::Task<QStringList> list() = 0;
    // Points these services at host:port and switches them on, each checked
    // by reading it back: true when at least one is.
    virtual QCoro::Task<bool> enable(QStringList services) = 0;
    // Clears every listed service: true when none uses the local proxy any
    // more (also when there are none).
    virtual QCoro::Task<bool> disableAll() = 0;
    // The same for these services only.
    virtual QCoro::Task<bool> disable(QStringList services) = 0;
    virtual QCoro::Task<ProxyStatus> verify(QString service) = 0;
    // The system proxy reset: every kind of proxy switched off on every
    // enabled service, or on these services only. Reports nothing.
    virtual QCoro::Task<> reset() = 0;
    virtual QCoro::Task<> reset(QStringList services) = 0;
    // Completes once every change started before it has run.
    virtual QCoro::Task<> settled() = 0;
};
