#pragma once

#include "tunnel/proxy/ProxyAddress.h"

// The local SOCKS proxy: the core's inbound listens here and the system
// proxy points here while connected. The one place the address is written.
inline ProxyAddress localProxy()
{
    return {QStringLiteral("127.0.0.1"), 10808};
}
