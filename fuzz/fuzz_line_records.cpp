// The line list reply, decoded to line records and to the list screen's
// records with their map form.
#include "FuzzSupport.h"

#include "entity/LineRecord.h"
#include "entity/server_entity.h"
#include "tray/TrayMenuModel.h"
#include "utils/http/DioWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const auto outcome = DioWrapper::responseWrapper(FuzzSupport::bytes(data, size), QStringLiteral("/ssr/ssr-line/lines"));
    if (outcome) {
        const BaseResponse *res = &*outcome;
        const QList<LineRecord> lines = parseLines(res->items());
        for (const LineRecord &line : lines) {
            (void)ServerEntity::fromLine(line).toJson().size();
            (void)flagAssetOf(line.name).size();
        }
        (void)TrayMenuModel::lineItems(lines, QStringLiteral("7")).size();
    }
    return 0;
}
