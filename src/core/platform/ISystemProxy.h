#pragma once

#include "base/Result.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What kept a change of the system proxy from taking: the services left
// other than asked (as read back, or because the system did not answer for
// them), and why, in the driver's words. No services where there was
// nothing to change at all (none listed).
struct ProxyFailure {
    QStringList services;
    QString reason;
};
template <typename T = void>
using ProxyResult = BasicResult<T, ProxyFailure>;

// What a desktop's proxy setting held before the client pointed it at the
// core: each key the client changes, by name, with its value in the
// setting's own text form, or no value where the key was left at its default.
using ProxySnapshot = QMap<QString, std::optional<QString>>;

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

    // The services as the system lists them now, or why it could not list them.
    virtual QCoro::Task<Result<QStringList>> list() = 0;
    // Points these services at host:port and switches them on, each checked
    // by reading it back: a success when at least one is; the failure names
    // every service that is not.
    virtual QCoro::Task<ProxyResult<>> enable(QStringList services) = 0;
    // Clears every listed service: a success when none uses the local proxy
    // any more (also when there are none), as read back; the failure names
    // those that still do or could not be read.
    virtual QCoro::Task<ProxyResult<>> disableAll() = 0;
    // The same for these services only.
    virtual QCoro::Task<ProxyResult<>> disable(QStringList services) = 0;
    // Whether the service's proxy is on and points at host:port, or the
    // error that kept the system from answering.
    virtual QCoro::Task<Result<bool>> verify(QString service) = 0;
    // Whether anything enable() wrote to the service is still in place:
    // what disable() would undo. A setting of several keys may hold some of
    // them after a write that failed half way; by default, whether it
    // points at host:port.
    virtual QCoro::Task<bool> holdsOurValues(QString service)
    {
        const Result<bool> active = co_await verify(service);
        co_return active && *active;
    }
    // The system proxy reset: every kind of proxy switched off on every
    // enabled service, or on these services only. Reports nothing.
    virtual QCoro::Task<> reset() = 0;
    virtual QCoro::Task<> reset(QStringList services) = 0;
    // Completes once every change started before it has run.
    virtual QCoro::Task<> settled() = 0;

    // Whether the client can set this system's proxy at all. Where it
    // cannot, the connection goes on and the user points programs at
    // host:port by hand.
    virtual bool canSet() const { return true; }
    // Reads, in turn with the changes, the values enable() is about to
    // change, for the journal; disable() and reset() then put exactly these
    // back. Empty where switching the proxy off is all there is to undo.
    virtual QCoro::Task<ProxySnapshot> snapshot() { co_return ProxySnapshot{}; }
    // What disable() and reset() put back from now on: the values recorded
    // before a connection that ended without doing so.
    virtual void setPrevious(ProxySnapshot) {}
};
