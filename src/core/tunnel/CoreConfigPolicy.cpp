/*
 * Decides whether a core configuration is acceptable, by testing it against fixed rules and
 * returning the first one it breaks. check() parses the text, looks for keys given twice, tests
 * the top-level sections, the log, the API and the inbounds, and last walks the whole document for
 * references to files. The helpers return an Outcome that is false when a rule is broken, and
 * their callers hand the breach on. The order matters: the later steps need the root to be an
 * object, and checkInbounds() needs the tag that checkApi() read. Only the verdict is returned;
 * the configuration itself is never altered.
 */
#include "tunnel/CoreConfigPolicy.h"

#include <QHostAddress>
#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::json;
using Breach = BasicFailure<ConfigBreach>;
using Outcome = BasicResult<void, ConfigBreach>;

const QString kStatsService = QStringLiteral("StatsService");

// The rule is a short fixed name, where is a path such as "inbounds[0].port", and why is the
// sentence shown to the user.
Breach breach(const char *rule, const QString &where, const QString &why)
{
    return Breach{ConfigBreach{QString::fromLatin1(rule), where, why}};
}

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// How the core compares keys: without regard to case, with Unicode's simple
// folding (so "ſ" reads as "s" and the Kelvin sign as "k").
QString folded(const QString &key)
{
    return key.toCaseFolded();
}

// The parsed document keeps one member per key, so a repeated key can't be seen in it afterwards.
// The callback therefore watches the keys as they are read. In {"log":{},"Log":{}} the second key
// folds to "log", is found in the set, and "Log" goes into duplicate.
std::optional<Json> parseWithoutDuplicates(const QByteArray &bytes, QString &duplicate)
{
    // One set of folded keys for each object still open, the innermost at the back. Two sibling
    // objects may thus use the same keys without being taken for duplicates.
    std::vector<QSet<QString>> open;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open.empty())
                open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open.empty() && parsed.is_string()) {
                const QString key = text(parsed.get<std::string>());
                if (!open.back().contains(folded(key)))
                    open.back().insert(folded(key));
                else if (duplicate.isEmpty())
                    duplicate = key;
            }
            break;
        default:
            break;
        }
        // Keeps the value; false would drop it from the document.
        return true;
    };
    // The last argument turns exceptions off: malformed text gives a discarded value instead of a
    // throw.
    Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), callback, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// Keys are matched exactly: the core would read "Listen" as "listen".
Outcome onlyKeys(const Json &object, const QString &where, std::initializer_list<const char *> allowed,
                 const char *rule = "unknown-key", const QString &why = QStringLiteral("此处只允许已知的设置项"))
{
    // Tests only for keys that are not allowed. A missing key passes, so whoever needs one has to
    // ask for it.
    for (const auto &[key, value] : object.items()) {
        bool known = false;
        for (const char *name : allowed)
            known = known || key == name;
        // At the root where is empty, and the path is the key alone, without a leading dot.
        if (!known)
            return breach(rule, where.isEmpty() ? text(key) : where + QLatin1Char('.') + text(key), why);
    }
    return {};
}

// A member that is a string, or the empty text.
QString stringAt(const Json &object, const char *key)
{
    const auto member = object.find(key);
    // A member of another type reads like a missing one, so a caller that must tell them apart has
    // to look for itself.
    return member != object.end() && member->is_string() ? text(member->get<std::string>()) : QString();
}

std::optional<QHostAddress> loopbackAddress(const Json &listen)
{
    if (!listen.is_string())
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text(listen.get<std::string>())) || !address.isLoopback())
        return std::nullopt;
    return address;
}

// A port as the core takes it, a number or a number in text; ranges and
// "env:" references are not ports of ours.
std::optional<int> portNumber(const Json &port)
{
    // Compared in 64 bits before it is narrowed to int, otherwise 4294967297 would turn into 1.
    // Negative numbers and fractions are not unsigned and end in nullopt below.
    if (port.is_number_unsigned())
        return port.get<quint64>() <= 65535 ? std::optional<int>(int(port.get<quint64>())) : std::nullopt;
    if (!port.is_string())
        return std::nullopt;
    const QString digits = text(port.get<std::string>());
    bool ok = false;
    const int number = digits.toInt(&ok);
    // Writing the number back must give the same text, which refuses "01080", "+1080" and " 1080"
    // although toInt() reads them all as 1080.
    if (!ok || digits != QString::number(number) || number < 1 || number > 65535)
        return std::nullopt;
    return number;
}

// Keys that name a file or a unix socket wherever they stand, as folded names.
bool namesAFile(const QString &foldedKey)
{
    // Entries must be written in lower case, because the key is folded before it is compared.
    static const QStringList keys{QStringLiteral("certificatefile"), QStringLiteral("keyfile"),
                                  QStringLiteral("dssettings"), QStringLiteral("masterkeylog")};
    return keys.contains(foldedKey);
}

// Walks the whole document for file references: keys above, a unix-socket
// transport, and geo lists read from "ext:" files.
Outcome noFileReferences(const Json &value, const QString &where)
{
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            const QString place = where.isEmpty() ? text(key) : where + QLatin1Char('.') + text(key);
            const QString name = folded(text(key));
            // The key alone decides, so even an empty value is refused.
            if (namesAFile(name))
                return breach("file-path", place, QStringLiteral("配置不得指定文件或本地套接字"));
            // Folded like the keys, so "DomainSocket" is caught as well.
            if (name == QLatin1String("network") && member.is_string()) {
                const QString network = folded(text(member.get<std::string>()));
                if (network == QLatin1String("domainsocket") || network == QLatin1String("ds"))
                    return breach("file-path", place, QStringLiteral("配置不得指定文件或本地套接字"));
            }
            // Descends with the path so far, so that a breach deep inside is reported with its
            // full place, for instance "outbounds[0].streamSettings.network".
            if (Outcome inner = noFileReferences(member, place); !inner)
                return inner;
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            if (Outcome inner = noFileReferences(value[i], where + QStringLiteral("[%1]").arg(i)); !inner)
                return inner;
        }
    } else if (value.is_string()) {
        // Applies to a string value at any depth, whatever its key.
        if (folded(text(value.get<std::string>())).startsWith(QLatin1String("ext:")))
            return breach("file-path", where, QStringLiteral("配置不得从外部文件读取地址列表"));
    }
    return {};
}

Outcome checkLog(const Json &log)
{
    if (!log.is_object())
        return breach("log-file", QStringLiteral("log"), QStringLiteral("日志设置须为对象"));
    if (Outcome keys = onlyKeys(log, QStringLiteral("log"), {"loglevel", "access", "error"}); !keys)
        return keys;
    // Both may be left out. When given, they must be text and either empty or exactly "none", so a
    // path is refused.
    for (const char *name : {"access", "error"}) {
        const auto file = log.find(name);
        if (file == log.end())
            continue;
        // Empty: the core's own output, which the client reads; "none": off.
        if (!file->is_string() || !(file->get<std::string>().empty() || file->get<std::string>() == "none"))
            return breach("log-file", QStringLiteral("log.") + QLatin1String(name),
                          QStringLiteral("代理核心的日志只能写到标准输出"));
    }
    return {};
}

// Holds present apart from the tag, because an API section without a tag is still a section, with
// an empty tag.
struct ApiSection {
    QString tag;
    bool present = false;
};

BasicResult<ApiSection, ConfigBreach> checkApi(const Json &root)
{
    const auto api = root.find("api");
    // Having no API section is allowed; the result then has present false, and no inbound can
    // count as the API's.
    if (api == root.end())
        return ApiSection{};
    if (!api->is_object())
        return breach("api-services", QStringLiteral("api"), QStringLiteral("API 设置须为对象"));
    // The failure is wrapped again because this function's result type differs from that of
    // onlyKeys().
    if (Outcome keys = onlyKeys(*api, QStringLiteral("api"), {"tag", "services"}); !keys)
        return BasicFailure<ConfigBreach>{keys.error()};
    const auto services = api->find("services");
    if (services != api->end()) {
        if (!services->is_array())
            return breach("api-services", QStringLiteral("api.services"), QStringLiteral("API 只能提供流量统计服务"));
        // Every entry must be the stats service. An empty list passes, as does a section with no
        // services at all.
        for (size_t i = 0; i < services->size(); ++i) {
            const Json &service = (*services)[i];
            if (!service.is_string() || text(service.get<std::string>()) != kStatsService)
                return breach("api-services", QStringLiteral("api.services[%1]").arg(i),
                              QStringLiteral("API 只能提供流量统计服务"));
        }
    }
    return ApiSection{stringAt(*api, "tag"), true};
}

// The inbounds that a routing rule hands to the API's outbound tag.
QSet<QString> inboundsRoutedTo(const Json &root, const QString &apiTag)
{
    QSet<QString> tags;
    const auto routing = root.find("routing");
    // The test for an empty tag is needed: stringAt() gives an empty text for a rule without
    // outboundTag, so an empty tag would match all those rules.
    if (apiTag.isEmpty() || routing == root.end() || !routing->is_object())
        return tags;
    const auto rules = routing->find("rules");
    if (rules == routing->end() || !rules->is_array())
        return tags;
    for (const Json &rule : *rules) {
        // Malformed rules are skipped, not reported. That can only shorten the set, which makes
        // checkInbounds() accept fewer inbounds, never more.
        if (!rule.is_object() || stringAt(rule, "outboundTag") != apiTag)
            continue;
        const auto inboundTags = rule.find("inboundTag");
        if (inboundTags == rule.end() || !inboundTags->is_array())
            continue;
        for (const Json &tag : *inboundTags)
            if (tag.is_string())
                tags.insert(text(tag.get<std::string>()));
    }
    return tags;
}

// Allows exactly one SOCKS inbound, on proxyPort, and at most one more inbound that serves the API
// on another port. Keys, listen address and the shape of settings are tested alike for each
// inbound; the branch on the protocol then adds its own rules.
Outcome checkInbounds(const Json &root, const ApiSection &api, quint16 proxyPort)
{
    const auto inbounds = root.find("inbounds");
    if (inbounds == root.end() || !inbounds->is_array())
        return breach("socks-inbound", QStringLiteral("inbounds"),
                      QStringLiteral("须有且只有一个 SOCKS 入站监听本地代理端口"));
    const QSet<QString> apiInbounds = inboundsRoutedTo(root, api.tag);
    int socks = 0;
    int apiListeners = 0;
    for (size_t i = 0; i < inbounds->size(); ++i) {
        const Json &inbound = (*inbounds)[i];
        const QString where = QStringLiteral("inbounds[%1]").arg(i);
        // Has to come before the value() calls below, which throw when used on something that is
        // not an object.
        if (!inbound.is_object())
            return breach("inbound-protocol", where, QStringLiteral("入站须为对象"));
        if (Outcome keys = onlyKeys(inbound, where, {"tag", "protocol", "listen", "port", "settings", "sniffing"});
            !keys)
            return keys;
        if (!loopbackAddress(inbound.value("listen", Json())))
            return breach("inbound-loopback", where + QStringLiteral(".listen"),
                          QStringLiteral("入站只能监听本机回环地址"));
        const std::optional<int> port = portNumber(inbound.value("port", Json()));
        const QString protocol = stringAt(inbound, "protocol");
        const QString tag = stringAt(inbound, "tag");
        // Missing settings count as an empty object; settings of any other type are refused.
        const Json settings = inbound.value("settings", Json::object());
        if (!settings.is_object())
            return breach("inbound-protocol", where + QStringLiteral(".settings"), QStringLiteral("入站设置须为对象"));
        if (protocol == QLatin1String("socks")) {
            // Counted before the test, so it is the second SOCKS inbound whose path is reported.
            if (++socks > 1)
                return breach("socks-inbound", where, QStringLiteral("须有且只有一个 SOCKS 入站监听本地代理端口"));
            // An empty optional equals no number, so a missing or unreadable port is refused here
            // too.
            if (port != int(proxyPort))
                return breach("inbound-port", where + QStringLiteral(".port"),
                              QStringLiteral("SOCKS 入站须监听本地代理端口 %1").arg(proxyPort));
            if (Outcome keys = onlyKeys(settings, where + QStringLiteral(".settings"),
                                        {"auth", "accounts", "udp", "ip", "timeout", "userLevel"});
                !keys)
                return keys;
            // The address may be left out, but if given it must be loopback. contains() goes first
            // because [] on a const object needs an existing key.
            if (settings.contains("ip") && !loopbackAddress(settings["ip"]))
                return breach("inbound-loopback", where + QStringLiteral(".settings.ip"),
                              QStringLiteral("入站只能监听本机回环地址"));
        } else if (protocol == QLatin1String("dokodemo-door") && api.present && !tag.isEmpty()
                   && (tag == api.tag || apiInbounds.contains(tag))) {
            // Reached only by an inbound that carries the API's tag or that a rule routes to it.
            // With the API tagged "api", that is one tagged "api", or "api-in" if a rule sends
            // "api-in" to "api".
            if (++apiListeners > 1)
                return breach("api-inbound", where, QStringLiteral("只允许一个流量统计 API 入站"));
            // The proxy port belongs to the SOCKS inbound, so the API can't listen there as well.
            if (!port || port == int(proxyPort))
                return breach("inbound-port", where + QStringLiteral(".port"),
                              QStringLiteral("API 入站须监听本机的另一个端口"));
            if (Outcome keys = onlyKeys(settings, where + QStringLiteral(".settings"),
                                        {"address", "port", "network", "timeout", "userLevel"});
                !keys)
                return keys;
        } else {
            // This also refuses a dokodemo-door inbound that has no tag or no tie to the API.
            return breach("inbound-protocol", where + QStringLiteral(".protocol"),
                          QStringLiteral("只允许 SOCKS 入站和流量统计 API 的入站"));
        }
    }
    // A second one was refused in the loop, so only having none is left to test. An empty list
    // ends here.
    if (socks == 0)
        return breach("socks-inbound", QStringLiteral("inbounds"),
                      QStringLiteral("须有且只有一个 SOCKS 入站监听本地代理端口"));
    return {};
}

} // namespace

QString ConfigBreach::describe() const
{
    // All three texts go into one arg() call, so a "%2" inside a key taken from the configuration
    // is not replaced in turn.
    return QStringLiteral("%1 (%2): %3").arg(rule, where, why);
}

namespace CoreConfigPolicy {

BasicResult<void, ConfigBreach> check(const QString &config, quint16 proxyPort)
{
    QString duplicate;
    const std::optional<Json> parsed = parseWithoutDuplicates(config.toUtf8(), duplicate);
    // Text that can't be parsed and a document that is, say, an array get the same answer.
    if (!parsed || !parsed->is_object())
        return breach("json", QStringLiteral("(document)"), QStringLiteral("配置须为一个 JSON 对象"));
    // Tested before any section is read, since the parsed document shows just one of the two
    // values. The place given is the bare key, not a path.
    if (!duplicate.isEmpty())
        return breach("duplicate-key", duplicate, QStringLiteral("同一设置项不得出现两次（不分大小写）"));
    const Json &root = *parsed;
    if (Outcome sections = onlyKeys(root, QString(),
                                    {"log", "api", "dns", "routing", "policy", "inbounds", "outbounds", "stats",
                                     "transport"},
                                    "section", QStringLiteral("配置只能包含客户端所用的部分"));
        !sections)
        return sections;
    // root is const, so [] may only be used once contains() has found the key.
    if (root.contains("log"))
        if (Outcome log = checkLog(root["log"]); !log)
            return log;
    const auto api = checkApi(root);
    if (!api)
        return Breach{api.error()};
    if (Outcome inbounds = checkInbounds(root, *api, proxyPort); !inbounds)
        return inbounds;
    // The one step that looks inside sections such as "dns" and "outbounds"; the others only check
    // that their names are allowed.
    return noFileReferences(root, QString());
}

} // namespace CoreConfigPolicy
