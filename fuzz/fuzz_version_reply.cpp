// The reply of the version endpoint, decoded to the announced version.
#include "FuzzSupport.h"

#include "entity/AppVersion.h"
#include "utils/http/DioWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const auto outcome = DioWrapper::responseWrapper(FuzzSupport::bytes(data, size), QStringLiteral("/ssr/app/version"));
    if (outcome) {
        const BaseResponse *res = &*outcome;
        if (const auto version = parseAppVersion(*res))
            (void)version->filePath.value_or(version->version).size();
    }
    return 0;
}
