#pragma once

#include "entity/LineRecord.h"

// The chosen line lives in the settings store only. The line list screen,
// the recommended-lines panel and the tray menu all record a choice here, so
// the keys, their values and the announcements cannot drift apart.
namespace LineChoice {

// Whether a choice also records the line's address under "defLine". The tray
// menu leaves the address of the line chosen before in place; nothing reads
// the key, but a settings file written by the tray keeps that old address.
enum class Address { Store, KeepPrevious };

// Writes "defLine" (the address, unless kept), "defLineId" (the id as text)
// and "defRegion" (name, "-", region) in that order, then announces
// LineSelectEvent and MenuStartEvent. The writes are not waited for: the
// store's in-memory view has the values at once, and the events are
// delivered later, so every listener reads the new values.
void choose(const LineRecord &line, Address address = Address::Store);

} // namespace LineChoice
