// What the client reads from networksetup: the service listing and the
// SOCKS proxy read-back.
#include "FuzzSupport.h"

#include "tunnel/proxy/system_proxy_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const QString output = QString::fromUtf8(FuzzSupport::bytes(data, size));
    for (const QString &service : SystemProxyService::parseServiceList(output)) {
        if (service.trimmed() != service || service.isEmpty())
            __builtin_trap(); // the listing promises trimmed, non-empty names
    }
    (void)SystemProxyService::showsProxy(output, QStringLiteral("127.0.0.1"), QStringLiteral("10808"));
    return 0;
}
