// The tunnel journal read back at start, whatever the file holds.
#include "FuzzSupport.h"

#include "tunnel/TunnelJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    if (const auto record = TunnelJournal::decode(FuzzSupport::bytes(data, size))) {
        // What was read is written back the same.
        if (TunnelJournal::decode(TunnelJournal::encode(*record)) != record)
            __builtin_trap();
    }
    return 0;
}
