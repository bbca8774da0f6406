// The backend's reply envelope and its payload, as every call decodes it.
#include "FuzzSupport.h"

#include "utils/http/DioWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const auto outcome = DioWrapper::responseWrapper(FuzzSupport::bytes(data, size), QStringLiteral("/ssr/x"));
    if (outcome) {
        const BaseResponse *res = &*outcome;
        // Only a reply of status 200 is a success, and only it carries a list.
        if (res->isSuccess() != res->dataList.has_value())
            __builtin_trap();
        (void)res->code();
        (void)res->text();
        (void)res->dataText();
        for (const Json &item : res->items()) {
            (void)jsonToText(item);
            (void)jsonTypeName(item);
        }
    } else {
        (void)DioWrapper::errorWrapper(outcome.error());
    }
    return 0;
}
