#include "SourceAddress.h"

namespace SourceAddress {

QStringList throttleKeys(const QHostAddress &source)
{
    bool isV4 = false;
    const quint32 v4 = source.toIPv4Address(&isV4);
    if (isV4)
        return {QHostAddress(v4).toString()};
    Q_IPV6ADDR bytes = source.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return {QHostAddress(bytes).toString() + QStringLiteral("/64")};
}

} // namespace SourceAddress
