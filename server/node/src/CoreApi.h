#pragma once

#include "foundation/Result.h"

#include <QHash>
#include <QString>

#include <memory>

namespace google::protobuf {
class Message;
}

// One account's bytes since the counters were last read.
struct UserTraffic {
    qint64 uplink = 0;
    qint64 downlink = 0;
};

// The running core's handler and statistics services over gRPC on loopback.
// Calls are synchronous with a short deadline: the core is on the same host,
// and the agent has nothing else to do while it waits.
class CoreApi
{
public:
    explicit CoreApi(const QString &address, int deadlineMs = 5000);
    ~CoreApi();

    // Adds the account to the inbound under its name (the counters' key), with
    // the secret as the credential of the inbound's protocol.
    Result<void> addUser(const QString &inboundTag, const QString &protocol, const QString &name,
                         const QString &secret);
    // Removes the account from the inbound; its open connections run on.
    Result<void> removeUser(const QString &inboundTag, const QString &name);
    // Every account's counters, reset as they are read.
    Result<QHash<QString, UserTraffic>> takeUserTraffic();

    // Whether the last failed call failed because the core did not answer at
    // all (stopped, restarting), rather than refusing the request.
    bool lastFailureWasUnreachable() const { return m_unreachable; }

private:
    // One add or remove operation on the inbound.
    Result<void> alterInbound(const QString &inboundTag, const google::protobuf::Message &operation);

    struct Stubs;
    std::unique_ptr<Stubs> m_stubs;
    int m_deadlineMs;
    bool m_unreachable = false;
};
