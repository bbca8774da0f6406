/*
 * Fills the three texts through JsonRecord::text, so no missing member rejects the package.
 */
#include "entity/PackageEntity.h"

#include "entity/JsonRecord.h"

PackageEntity PackageEntity::fromJson(const Json &record)
{
    return PackageEntity{
        JsonRecord::text(record, "name"),
        JsonRecord::text(record, "amount"),
        JsonRecord::text(record, "showAmount"),
    };
}
