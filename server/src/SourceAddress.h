#pragma once

#include <QHostAddress>
#include <QStringList>

// Where a request comes from, as the throttles count it.
namespace SourceAddress {

// The keys a source is counted under, the narrowest first: an IPv4 address,
// or an IPv6 address's /64 network.
QStringList throttleKeys(const QHostAddress &source);

} // namespace SourceAddress
