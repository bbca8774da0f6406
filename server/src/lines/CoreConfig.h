#pragma once

#include "lines/LineStore.h"

#include <QJsonObject>

// Proxy-core configuration documents for a line.
namespace CoreConfig {

enum class Mode { Smart = 1, Global = 2 };

// The local SOCKS inbound every client configuration opens.
constexpr int kSocksPort = 10808;

// The core's API on loopback, offering its traffic statistics only: the
// inbound and the outbound handler the core registers for it share the tag.
constexpr int kApiPort = 10813;
inline constexpr const char *kApiTag = "api";

// The client's document: a SOCKS inbound on 127.0.0.1:10808 with UDP, an
// outbound to the line, and routing by mode. Smart mode sends private and
// loopback addresses and the domestic lists direct; global mode sends
// everything through the line. The core counts the traffic of every inbound
// and outbound and answers the stats service's queries on 127.0.0.1:10813,
// whose connections the first rule hands to the API.
QJsonObject clientConfig(const LineRecord &line, Mode mode);

// One account on a line server's inbound: the name its traffic is counted
// under and its secret for the line's protocol.
struct LineUser {
    QString name;
    QString secret;
};

// The document of a server for the line: an inbound on the line's address and
// port speaking its protocol with its credentials, and a direct outbound.
// This form lets in whoever holds the line's own secret.
QJsonObject lineServerConfig(const LineRecord &line);
// The same with the given accounts as the inbound's users, each under its
// name, instead of the line's secret. A Shadowsocks inbound holds a single
// password, so it keeps the line's. With an API port, the core also answers
// its handler and statistics services on 127.0.0.1 at that port (for the
// line's agent, which adds and removes users at run time) and counts each
// named user's traffic.
QJsonObject lineServerConfig(const LineRecord &line, const QList<LineUser> &users, int apiPort = 0);

// The tag of a line server's inbound that the users belong to.
inline constexpr const char *kLineInboundTag = "line-in";

} // namespace CoreConfig
