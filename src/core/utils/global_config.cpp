/*
 * Holds one event bus per process in a function-local static.
 */
#include "utils/global_config.h"

#include "utils/EventBus.h"

namespace GlobalConfig {

EventBus &eventBus()
{
    static EventBus bus;
    return bus;
}

} // namespace GlobalConfig
