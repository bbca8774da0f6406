#include "lines/LineChoice.h"

#include "entity/LineSelectEvent.h"
#include "entity/MenuStartEvent.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

namespace LineChoice {

void choose(const LineRecord &line, Address address)
{
    if (address == Address::Store)
        AppCommon::setStorage(StorageKeys::kDefLine, line.address);
    AppCommon::setStorage(StorageKeys::kDefLineId, line.idText());
    AppCommon::setStorage(StorageKeys::kDefRegion, line.label());
    // The selected-line card and the recommended panel re-read the choice;
    // the tray menu is drawn again with the tick on it.
    AppCommon::eventFire(LineSelectEvent{});
    AppCommon::eventFire(MenuStartEvent{});
}

} // namespace LineChoice
