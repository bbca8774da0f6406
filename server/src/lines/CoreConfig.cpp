/*
 * Builds the JSON configurations the proxy core runs on, one for the client and one for the server
 * end of a line. Their parts refer to each other by tag: a routing rule names an inbound or
 * outbound, so a tag changed in one place must change in the other. Arrays of inbounds and rules
 * are completed first and inserted into the result afterwards. The line's protocol decides the
 * shape of the settings at both ends, and a protocol not named in a branch falls to the last one.
 */
#include "lines/CoreConfig.h"

#include <QHostAddress>
#include <QJsonArray>

namespace CoreConfig {

namespace {

// The line is carried over TCP, with TLS only when the security field is exactly "tls"; any other
// value, an empty one included, means none.
QJsonObject streamSettings(const LineRecord &line)
{
    QJsonObject stream{{QStringLiteral("network"), QStringLiteral("tcp")}};
    if (line.security == QLatin1String("tls")) {
        stream.insert(QStringLiteral("security"), QStringLiteral("tls"));
        // The server name is what the TLS handshake asks for and the certificate is checked
        // against, so it may differ from the address connected to.
        stream.insert(QStringLiteral("tlsSettings"),
                      QJsonObject{{QStringLiteral("serverName"),
                                   line.serverName.isEmpty() ? line.address : line.serverName}});
    } else {
        stream.insert(QStringLiteral("security"), QStringLiteral("none"));
    }
    return stream;
}

// The outbound that leads to the line. The core expects two shapes: vmess and vless list users
// under each server in "vnext", while the other protocols put the password on the server itself in
// "servers".
QJsonObject proxyOutbound(const LineRecord &line)
{
    QJsonObject settings;
    if (line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("vless")) {
        // Level 0 is the one level that the policy in addStatistics() defines.
        QJsonObject user{{QStringLiteral("id"), line.secret}, {QStringLiteral("level"), 0}};
        if (line.protocol == QLatin1String("vmess")) {
            // lineServerConfig() writes the same alterId for vmess; the two ends must agree on it.
            user.insert(QStringLiteral("alterId"), 0);
            user.insert(QStringLiteral("security"), QStringLiteral("auto"));
        } else {
            // Vless has no encryption of its own, and the core wants that stated rather than left
            // out.
            user.insert(QStringLiteral("encryption"), QStringLiteral("none"));
        }
        settings.insert(QStringLiteral("vnext"),
                        QJsonArray{QJsonObject{{QStringLiteral("address"), line.address},
                                               {QStringLiteral("port"), line.port},
                                               {QStringLiteral("users"), QJsonArray{user}}}});
    } else {
        QJsonObject server{{QStringLiteral("address"), line.address},
                           {QStringLiteral("port"), line.port},
                           {QStringLiteral("password"), line.secret}};
        if (line.protocol == QLatin1String("shadowsocks"))
            server.insert(QStringLiteral("method"), line.method);
        settings.insert(QStringLiteral("servers"), QJsonArray{server});
    }
    return QJsonObject{{QStringLiteral("tag"), QStringLiteral("proxy")},
                       {QStringLiteral("protocol"), line.protocol},
                       {QStringLiteral("settings"), settings},
                       {QStringLiteral("streamSettings"), streamSettings(line)}};
}

// One routing rule: the key names the condition, such as "ip" or "domain", and matching any one of
// the values is enough. Conditions inside one rule must all hold, so alternatives of different
// kinds need a rule each.
QJsonObject rule(const QString &key, const QJsonArray &values, const QString &outbound)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                       {key, values},
                       {QStringLiteral("outboundTag"), outbound}};
}

// The statistics and the API that reads them: counters for every inbound and
// outbound (the client shows the rates of what its programs send through the
// SOCKS inbound), the stats service on a loopback inbound and nothing else.
void addStatistics(QJsonObject &config, QJsonArray &inbounds, QJsonArray &rules)
{
    // One tag joins the api object, its inbound and the rule that links them; were they to differ,
    // requests for the counters would not reach the service.
    const QString api = QLatin1String(kApiTag);
    // The empty object is enough to turn statistics on; the policy below selects which counters
    // are kept.
    config.insert(QStringLiteral("stats"), QJsonObject{});
    config.insert(QStringLiteral("api"), QJsonObject{{QStringLiteral("tag"), api},
                                                     {QStringLiteral("services"),
                                                      QJsonArray{QStringLiteral("StatsService")}}});
    // The system counters are kept under the inbound and outbound tags, so renaming "socks-in" or
    // "proxy" also renames the counters a reader has to ask for.
    config.insert(QStringLiteral("policy"),
                  QJsonObject{{QStringLiteral("levels"),
                               QJsonObject{{QStringLiteral("0"), QJsonObject{{QStringLiteral("statsUserUplink"), true},
                                                                             {QStringLiteral("statsUserDownlink"), true}}}}},
                              {QStringLiteral("system"),
                               QJsonObject{{QStringLiteral("statsInboundUplink"), true},
                                           {QStringLiteral("statsInboundDownlink"), true},
                                           {QStringLiteral("statsOutboundUplink"), true},
                                           {QStringLiteral("statsOutboundDownlink"), true}}}});
    // This protocol normally forwards to the fixed address in its settings. Here the rule below
    // sends the connection to the API instead.
    inbounds.append(QJsonObject{
        {QStringLiteral("tag"), api},
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), kApiPort},
        {QStringLiteral("protocol"), QStringLiteral("dokodemo-door")},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("address"), QStringLiteral("127.0.0.1")}}},
    });
    // First, so that no other rule (smart mode's loopback rule) takes the API's connections.
    rules.prepend(QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                              {QStringLiteral("inboundTag"), QJsonArray{api}},
                              {QStringLiteral("outboundTag"), api}});
}

} // namespace

// Programs on this machine connect to the SOCKS inbound, and the rules decide whether a connection
// takes the line or goes direct. Smart mode keeps local and domestic traffic off the line;
// otherwise everything but the API's own connections takes it.
QJsonObject clientConfig(const LineRecord &line, Mode mode)
{
    // No password is asked, as listening on loopback leaves only programs on this machine able to
    // connect. The "ip" setting is the address they are told to send their UDP traffic to.
    QJsonObject inbound{
        {QStringLiteral("tag"), QStringLiteral("socks-in")},
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), kSocksPort},
        {QStringLiteral("protocol"), QStringLiteral("socks")},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("auth"), QStringLiteral("noauth")},
                                                 {QStringLiteral("udp"), true},
                                                 {QStringLiteral("ip"), QStringLiteral("127.0.0.1")}}},
    };

    // Both must equal the tags of the outbounds listed at the end; "proxy" is written a second
    // time in proxyOutbound().
    const QString direct = QStringLiteral("direct");
    const QString proxy = QStringLiteral("proxy");
    QJsonArray rules;
    QJsonObject routing;
    if (mode == Mode::Smart) {
        // Sniffed domains let the domestic domain list apply to connections by address.
        inbound.insert(QStringLiteral("sniffing"),
                       QJsonObject{{QStringLiteral("enabled"), true},
                                   {QStringLiteral("destOverride"),
                                    QJsonArray{QStringLiteral("http"), QStringLiteral("tls")}}});
        // Rules are tried in order. Private addresses must go direct, because over the line they
        // would be looked for on the server's network.
        rules.append(rule(QStringLiteral("ip"),
                          QJsonArray{QStringLiteral("geoip:private"), QStringLiteral("127.0.0.0/8"),
                                     QStringLiteral("::1/128")},
                          direct));
        // An ip rule does not see a bare name on the first pass, so localhost has a rule of its
        // own; "full:" matches that exact name and no subdomain.
        rules.append(rule(QStringLiteral("domain"), QJsonArray{QStringLiteral("full:localhost")}, direct));
        rules.append(rule(QStringLiteral("domain"), QJsonArray{QStringLiteral("geosite:cn")}, direct));
        rules.append(rule(QStringLiteral("ip"), QJsonArray{QStringLiteral("geoip:cn")}, direct));
        // No rule catches the rest: the core resolves a name that no rule
        // matched and tries the rules again on its addresses (IPIfNonMatch),
        // so a domestic site missing from the domain list still goes direct.
        // A catch-all rule would match first and stop that. What matches
        // nothing goes to the first outbound, the line.
        routing.insert(QStringLiteral("domainStrategy"), QStringLiteral("IPIfNonMatch"));
    } else {
        // AsIs routes by the destination as given, without a lookup. None is needed, since the
        // rule below looks at the network alone.
        routing.insert(QStringLiteral("domainStrategy"), QStringLiteral("AsIs"));
        // A catch-all does no harm here, as no later rule depends on being reached. It is written
        // out because rule() makes an array of its values, while this condition is one
        // comma-separated string.
        rules.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                                 {QStringLiteral("network"), QStringLiteral("tcp,udp")},
                                 {QStringLiteral("outboundTag"), proxy}});
    }
    QJsonArray inbounds{inbound};
    QJsonObject config;
    // This must come before the arrays are inserted: insert() stores a copy, so a rule or inbound
    // added later would not reach the result. Smart mode ends up with five rules, its own four
    // behind the API's; the other case has two.
    addStatistics(config, inbounds, rules);
    routing.insert(QStringLiteral("rules"), rules);

    config.insert(QStringLiteral("log"), QJsonObject{{QStringLiteral("loglevel"), QStringLiteral("warning")}});
    config.insert(QStringLiteral("inbounds"), inbounds);
    config.insert(QStringLiteral("routing"), routing);
    // The line must stay first, since smart mode relies on that place without naming the line in
    // any rule. Freedom connects straight to the destination, and blackhole drops what it is
    // given.
    config.insert(
        QStringLiteral("outbounds"),
         QJsonArray{proxyOutbound(line),
                    QJsonObject{{QStringLiteral("tag"), direct}, {QStringLiteral("protocol"), QStringLiteral("freedom")},
                                {QStringLiteral("settings"), QJsonObject{}}},
                    QJsonObject{{QStringLiteral("tag"), QStringLiteral("block")},
                                {QStringLiteral("protocol"), QStringLiteral("blackhole")},
                                {QStringLiteral("settings"), QJsonObject{}}}});
    return config;
}

// Serves the line's own secret as the single user. The empty name leaves out the label, so this
// user gets no counter of its own.
QJsonObject lineServerConfig(const LineRecord &line)
{
    return lineServerConfig(line, {LineUser{QString(), line.secret}});
}

// The server end, with one client entry per user. An apiPort above zero also opens the core's API;
// otherwise the result has no api, stats, policy or routing section.
QJsonObject lineServerConfig(const LineRecord &line, const QList<LineUser> &users, int apiPort)
{
    QJsonObject settings;
    QJsonArray clients;
    for (const LineUser &user : users) {
        QJsonObject client;
        // Trojan knows a user by password, vmess and vless by id.
        if (line.protocol == QLatin1String("trojan"))
            client.insert(QStringLiteral("password"), user.secret);
        else
            client.insert(QStringLiteral("id"), user.secret);
        if (line.protocol == QLatin1String("vmess"))
            client.insert(QStringLiteral("alterId"), 0);
        // The name keys the account's traffic counters in the core's statistics.
        if (!user.name.isEmpty()) {
            // The core calls a user's label "email", but it need not be a mail address.
            client.insert(QStringLiteral("email"), user.name);
            client.insert(QStringLiteral("level"), 0);
        }
        clients.append(client);
    }
    if (line.protocol == QLatin1String("vmess") || line.protocol == QLatin1String("trojan")) {
        settings.insert(QStringLiteral("clients"), clients);
    } else if (line.protocol == QLatin1String("vless")) {
        settings.insert(QStringLiteral("clients"), clients);
        // The counterpart of the "none" that proxyOutbound() writes as the client's encryption.
        settings.insert(QStringLiteral("decryption"), QStringLiteral("none"));
    } else {
        // These protocols have one password for the whole line, so the settings take the line's
        // secret and not the client entries built above.
        settings.insert(QStringLiteral("method"), line.method);
        settings.insert(QStringLiteral("password"), line.secret);
        settings.insert(QStringLiteral("network"), QStringLiteral("tcp,udp"));
    }
    // A line given by name listens on every address; one given by address listens there.
    QHostAddress address;
    // setAddress() only parses the text and looks nothing up, so it fails for a host name. An
    // address given here must be one the machine holds, or the core cannot listen on it.
    const QString listen = address.setAddress(line.address) ? line.address : QStringLiteral("0.0.0.0");
    QJsonArray inbounds{QJsonObject{{QStringLiteral("tag"), QLatin1String(kLineInboundTag)},
                                    {QStringLiteral("listen"), listen},
                                    {QStringLiteral("port"), line.port},
                                    {QStringLiteral("protocol"), line.protocol},
                                    {QStringLiteral("settings"), settings}}};
    // As the only outbound it receives all traffic from the line without needing a rule.
    QJsonArray outbounds{QJsonObject{{QStringLiteral("tag"), QStringLiteral("direct")},
                                     {QStringLiteral("protocol"), QStringLiteral("freedom")},
                                     {QStringLiteral("settings"), QJsonObject{}}}};
    QJsonObject config{{QStringLiteral("log"), QJsonObject{{QStringLiteral("loglevel"), QStringLiteral("warning")}}}};
    if (apiPort > 0) {
        // The API's own inbound, on loopback only; the routing rule hands its
        // connections to the API handler that shares its tag.
        inbounds.append(QJsonObject{
            {QStringLiteral("tag"), QLatin1String(kApiTag)},
            {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), apiPort},
            {QStringLiteral("protocol"), QStringLiteral("dokodemo-door")},
            {QStringLiteral("settings"), QJsonObject{{QStringLiteral("address"), QStringLiteral("127.0.0.1")}}}});
        // HandlerService, which the client's API does not offer, lets users be added and removed
        // while the core runs; it finds the inbound to change by its tag.
        config.insert(QStringLiteral("api"),
                      QJsonObject{{QStringLiteral("tag"), QLatin1String(kApiTag)},
                                  {QStringLiteral("services"),
                                   QJsonArray{QStringLiteral("HandlerService"), QStringLiteral("StatsService")}}});
        config.insert(QStringLiteral("stats"), QJsonObject{});
        // Users are added at level 0: their traffic is counted under their names.
        config.insert(QStringLiteral("policy"),
                      QJsonObject{{QStringLiteral("levels"),
                                   QJsonObject{{QStringLiteral("0"),
                                                QJsonObject{{QStringLiteral("statsUserUplink"), true},
                                                            {QStringLiteral("statsUserDownlink"), true}}}}}});
        // The API's connections are the only ones with a rule; those of the line match nothing and
        // go out directly.
        config.insert(QStringLiteral("routing"),
                      QJsonObject{{QStringLiteral("rules"),
                                   QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("field")},
                                                          {QStringLiteral("inboundTag"),
                                                           QJsonArray{QLatin1String(kApiTag)}},
                                                          {QStringLiteral("outboundTag"),
                                                           QLatin1String(kApiTag)}}}}});
    }
    // Inserted this late because insert() copies the array, which must already hold the API's
    // inbound.
    config.insert(QStringLiteral("inbounds"), inbounds);
    config.insert(QStringLiteral("outbounds"), outbounds);
    return config;
}

} // namespace CoreConfig
