// What the proxy core's API answers, and the configuration the API address
// is read from, whatever the bytes hold.
#include "FuzzSupport.h"

#include "tunnel/CoreApiAddress.h"
#include "tunnel/CoreStatsWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    if (const auto counters = CoreStatsWire::parseQueryStatsResponse(bytes)) {
        for (const CoreStatsWire::Counter &counter : *counters)
            if (counter.name.size() > bytes.size())
                __builtin_trap();
    }
    if (const auto api = coreApiAddress(QString::fromUtf8(bytes))) {
        // Only this machine's own loopback, on a real port.
        if (!api->host.isLoopback() || api->port == 0)
            __builtin_trap();
    }
    return 0;
}
