/*
 * Refuses only data that is no object; an empty object still yields figures, each reading "null".
 */
#include "entity/TrafficEntity.h"

#include "entity/JsonRecord.h"

std::optional<TrafficEntity> TrafficEntity::fromJson(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    return TrafficEntity{
        JsonRecord::text(data, "resetDay"),
        JsonRecord::text(data, "total"),
        JsonRecord::text(data, "used"),
    };
}
