/*
 * Finds the address at which the proxy core answers stats queries by reading the core's JSON
 * configuration. coreApiAddress() takes the API's tag, finds the inbound that belongs to it,
 * directly or through a routing rule, and has loopbackFor() and portOf() turn its listen and port
 * values into an address. A step that finds nothing usable ends in nullopt. Text that is not JSON
 * becomes an empty object in Qt, so it fails at the missing tag.
 */
#include "tunnel/CoreApiAddress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<QJsonObject> inboundTagged(const QJsonArray &inbounds, const QString &tag)
{
    for (const QJsonValue &value : inbounds) {
        const QJsonObject inbound = value.toObject();
        if (inbound.value(QLatin1String("tag")).toString() == tag)
            return inbound;
    }
    return std::nullopt;
}

// The core takes a port as a number or as a number in text.
std::optional<quint16> portOf(const QJsonValue &value)
{
    bool ok = value.isDouble();
    const double number = ok ? value.toDouble() : value.toString().toDouble(&ok);
    // The range is tested before the cast to int, so 1e12 never reaches it. The last test refuses
    // fractions: 80.5 is cut to 80, which differs.
    if (!ok || number < 1 || number > 65535 || number != double(int(number)))
        return std::nullopt;
    return quint16(number);
}

std::optional<QHostAddress> loopbackFor(const QJsonValue &listen)
{
    const QString text = listen.toString();
    // A missing listen, or one that is not text, also reads as empty here.
    if (text.isEmpty())
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    // Only literal addresses are understood; a host name such as "localhost" gives nullopt.
    if (!address.setAddress(text))
        return std::nullopt;
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Any)
        return QHostAddress(QHostAddress::LocalHost);
    if (!address.isLoopback())
        return std::nullopt;
    return address;
}

} // namespace

std::optional<CoreApiAddress> coreApiAddress(const QString &config)
{
    const QJsonObject root = QJsonDocument::fromJson(config.toUtf8()).object();
    const QJsonObject api = root.value(QLatin1String("api")).toObject();
    const QString tag = api.value(QLatin1String("tag")).toString();
    if (tag.isEmpty() || !api.value(QLatin1String("services")).toArray().contains(QLatin1String("StatsService")))
        return std::nullopt;

    const QJsonArray inbounds = root.value(QLatin1String("inbounds")).toArray();
    std::optional<QJsonObject> inbound = inboundTagged(inbounds, tag);
    if (!inbound) {
        const QJsonArray rules =
            root.value(QLatin1String("routing")).toObject().value(QLatin1String("rules")).toArray();
        // With the API tagged "api", a rule from inbound "api-in" to outbound "api" leads to the
        // inbound "api-in". Rules that name no existing inbound are passed over, and the first hit
        // wins.
        for (const QJsonValue &value : rules) {
            const QJsonObject rule = value.toObject();
            if (rule.value(QLatin1String("outboundTag")).toString() != tag)
                continue;
            for (const QJsonValue &inboundTag : rule.value(QLatin1String("inboundTag")).toArray())
                if ((inbound = inboundTagged(inbounds, inboundTag.toString())))
                    break;
            if (inbound)
                break;
        }
    }
    if (!inbound)
        return std::nullopt;
    const auto host = loopbackFor(inbound->value(QLatin1String("listen")));
    const auto port = portOf(inbound->value(QLatin1String("port")));
    if (!host || !port)
        return std::nullopt;
    // The inbound's own tag, which differs from the API's tag when a rule led here.
    return CoreApiAddress{inbound->value(QLatin1String("tag")).toString(), *host, *port};
}
