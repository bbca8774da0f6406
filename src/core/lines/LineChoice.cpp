#include "lines/LineChoice.h"

#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

namespace LineChoice {

void store(const QString &address, const QString &id, const QString &label)
{
    AppCommon::setStorage(StorageKeys::kDefLine, address);
    AppCommon::setStorage(StorageKeys::kDefLineId, id);
    AppCommon::setStorage(StorageKeys::kDefRegion, label);
}

} // namespace LineChoice
