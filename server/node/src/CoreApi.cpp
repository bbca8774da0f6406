/*
 * Carries user changes and counter reads to the core as blocking gRPC calls. addUser and
 * removeUser each build an operation and hand it to alterInbound, which wraps it in a request for
 * one inbound; takeUserTraffic uses the statistics stub instead. A call that fails on the wire
 * returns the status text and sets m_unreachable. A successful call leaves that flag alone, so it
 * should be read only right after such a failure.
 */
#include "CoreApi.h"

#include "app/proxyman/command/command.grpc.pb.h"
#include "app/stats/command/command.grpc.pb.h"
#include "proxy/trojan/config.pb.h"
#include "proxy/vless/account.pb.h"
#include "proxy/vmess/account.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>

namespace proxyman = v2ray::core::app::proxyman::command;
namespace stats = v2ray::core::app::stats::command;

// Defined here rather than in the header, so code that includes CoreApi.h does not need the
// generated gRPC headers.
struct CoreApi::Stubs {
    std::unique_ptr<proxyman::HandlerService::Stub> handler;
    std::unique_ptr<stats::StatsService::Stub> stats;
};

namespace {

// The core looks a typed message up by the full name of its type.
template <typename Message>
void pack(const Message &message, v2ray::core::common::serial::TypedMessage *typed)
{
    // GetDescriptor is virtual: even when alterInbound passes a plain Message reference, the name
    // is that of the concrete operation. A vmess account gives v2ray.core.proxy.vmess.Account.
    typed->set_type(message.GetDescriptor()->full_name());
    typed->set_value(message.SerializeAsString());
}

// The account message of the protocol, or false for one without accounts of its own.
bool packAccount(const QString &protocol, const QString &secret, v2ray::core::common::serial::TypedMessage *typed)
{
    const std::string value = secret.toStdString();
    if (protocol == QLatin1String("vmess")) {
        v2ray::core::proxy::vmess::Account account;
        account.set_id(value);
        account.set_alter_id(0);
        pack(account, typed);
    } else if (protocol == QLatin1String("vless")) {
        v2ray::core::proxy::vless::Account account;
        account.set_id(value);
        pack(account, typed);
    } else if (protocol == QLatin1String("trojan")) {
        v2ray::core::proxy::trojan::Account account;
        account.set_password(value);
        pack(account, typed);
    } else {
        // typed is still untouched here, and addUser returns its failure before any request is
        // sent.
        return false;
    }
    return true;
}

} // namespace

CoreApi::CoreApi(const QString &address, int deadlineMs) : m_stubs(std::make_unique<Stubs>()), m_deadlineMs(deadlineMs)
{
    // Loopback only: the core's API has no authentication of its own.
    const auto channel = grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials());
    // Both stubs share one channel. gRPC connects lazily, so construction succeeds with the core
    // down and the first call finds out.
    m_stubs->handler = proxyman::HandlerService::NewStub(channel);
    m_stubs->stats = stats::StatsService::NewStub(channel);
}

// Must stay in this file, where Stubs is a complete type that unique_ptr can delete.
CoreApi::~CoreApi() = default;

namespace {

void setDeadline(grpc::ClientContext &context, int deadlineMs)
{
    // The deadline is a point in time, not a duration, so it is set just before each call.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(deadlineMs));
}

// A core that does not answer, as opposed to one that refuses the request.
bool isUnreachable(const grpc::Status &status)
{
    // After an exceeded deadline the core may still have applied the request; the caller cannot
    // tell.
    return status.error_code() == grpc::StatusCode::UNAVAILABLE
        || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
}

} // namespace

Result<void> CoreApi::addUser(const QString &inboundTag, const QString &protocol, const QString &name,
                              const QString &secret)
{
    proxyman::AddUserOperation operation;
    v2ray::core::common::protocol::User *user = operation.mutable_user();
    user->set_level(0);
    // The same string must later go to removeUser, and it comes back as the name part of the
    // counters in takeUserTraffic.
    user->set_email(name.toStdString());
    if (!packAccount(protocol, secret, user->mutable_account()))
        return failure(QStringLiteral("%1 has no accounts of its own").arg(protocol));
    return alterInbound(inboundTag, operation);
}

Result<void> CoreApi::alterInbound(const QString &inboundTag, const google::protobuf::Message &operation)
{
    proxyman::AlterInboundRequest request;
    request.set_tag(inboundTag.toStdString());
    pack(operation, request.mutable_operation());

    // A ClientContext serves a single call, so each request makes a new one.
    grpc::ClientContext context;
    setDeadline(context, m_deadlineMs);
    proxyman::AlterInboundResponse response;
    const grpc::Status status = m_stubs->handler->AlterInbound(&context, request, &response);
    if (status.ok())
        return {};
    m_unreachable = isUnreachable(status);
    return failure(QString::fromStdString(status.error_message()));
}

Result<void> CoreApi::removeUser(const QString &inboundTag, const QString &name)
{
    proxyman::RemoveUserOperation operation;
    operation.set_email(name.toStdString());
    return alterInbound(inboundTag, operation);
}

Result<QHash<QString, UserTraffic>> CoreApi::takeUserTraffic()
{
    stats::QueryStatsRequest request;
    request.set_pattern("user>>>");
    // The core zeroes the counters as it answers, so the returned map holds the only copy of these
    // bytes and the caller has to keep them.
    request.set_reset(true);
    grpc::ClientContext context;
    setDeadline(context, m_deadlineMs);
    stats::QueryStatsResponse response;
    const grpc::Status status = m_stubs->stats->QueryStats(&context, request, &response);
    if (!status.ok()) {
        m_unreachable = isUnreachable(status);
        return failure(QString::fromStdString(status.error_message()));
    }
    // Counter names: user>>>NAME>>>traffic>>>uplink (or downlink).
    QHash<QString, UserTraffic> traffic;
    for (const stats::Stat &stat : response.stat()) {
        // user>>>u7>>>traffic>>>uplink splits into user, u7, traffic and uplink. A name that
        // itself contains >>> gives more than four parts and is skipped.
        const QStringList parts = QString::fromStdString(stat.name()).split(QStringLiteral(">>>"));
        if (parts.size() != 4 || parts[0] != QLatin1String("user") || parts[2] != QLatin1String("traffic"))
            continue;
        // Uplink and downlink arrive as separate counters in either order; the first one seen
        // creates a zeroed entry and the other adds to it.
        UserTraffic &counts = traffic[parts[1]];
        if (parts[3] == QLatin1String("uplink"))
            counts.uplink += stat.value();
        else if (parts[3] == QLatin1String("downlink"))
            counts.downlink += stat.value();
    }
    return traffic;
}
