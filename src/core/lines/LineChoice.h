#pragma once

#include <QString>

// The chosen line lives in the settings store only. The line list screen and
// the recommended-lines panel record a choice the same way.
namespace LineChoice {

// Writes "defLine" (the address), "defLineId" (the id as text) and
// "defRegion" (name, "-", region) in that order. Not waited for: the store's
// in-memory view has the values at once.
void store(const QString &address, const QString &id, const QString &label);

} // namespace LineChoice
