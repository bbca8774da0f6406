#pragma once

#include "base/Result.h"
#include "base/SerialQueue.h"
#include "platform/ISystemProxy.h"
#include "tunnel/proxy/ProxyAddress.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

// What one run of networksetup gave.
struct NetworksetupRun {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// Points the SOCKS proxy of every network service at the local core, or
// clears it, with the system tool "networksetup", checking each service by
// reading its setting back.
//
// Operations that change settings (enable, disable, and the system proxy
// reset when it is given the same queue) run one after another in the order
// they were started: the one started last decides the final setting.
class SystemProxyService : public QObject
{
    Q_OBJECT

public:
    // address: where the services are pointed. queue: shared with other
    // operations that must not overlap these; a queue of its own when none
    // is given.
    explicit SystemProxyService(ProxyAddress address, QObject *parent = nullptr);
    SystemProxyService(ProxyAddress address, std::shared_ptr<SerialQueue> queue, QObject *parent = nullptr);

    // The address in the tool's text form.
    const QString proxyHost;
    const QString proxyPort;

    // The queue that orders the changes; hand it to the system proxy reset.
    std::shared_ptr<SerialQueue> operationQueue() const { return m_queue; }

    // A success when at least one service was set, switched on and
    // verified; the failure names the services that were not.
    QCoro::Task<ProxyResult<>> enableAllSockProxies();
    // The same for the named services only (a list just read, so that the
    // services set are exactly the ones recorded).
    QCoro::Task<ProxyResult<>> enableSockProxies(QStringList services);
    // A success when every listed service no longer uses the local proxy
    // (also when there are none or none could be listed); the failure names
    // those that still do or could not be read.
    QCoro::Task<ProxyResult<>> disableAllSockProxies();
    // The same for the named services only.
    QCoro::Task<ProxyResult<>> disableSockProxies(QStringList services);

    // The service names as the tool lists them, or why it could not.
    QCoro::Task<Result<QStringList>> _listAllNetworkServices();
    // Whether the service's SOCKS proxy is on and points at the address,
    // or why the tool could not answer.
    QCoro::Task<Result<bool>> _verifyProxyStatus(QString service);

    // Runs "networksetup" (found through PATH) with the arguments, no shell.
    static QCoro::Task<Result<NetworksetupRun>> runNetworksetup(QStringList arguments);
    // The service names of a listing: header, notes and blank lines dropped,
    // each name trimmed, a disabled service's leading "*" kept.
    static QStringList parseServiceList(const QString &listing);
    // Whether the output of -getsocksfirewallproxy shows the proxy switched
    // on and pointing at host and port (plain substring tests).
    static bool showsProxy(const QString &output, const QString &host, const QString &port);

private:
    std::shared_ptr<SerialQueue> m_queue;
};
