#pragma once

#include "Result.h"

class Database;

// Loads lines, packages, version and settings from a seed file, once per
// database; succeeds without reading when there is no file or it was loaded before.
Result<void> loadSeedIfNeeded(Database &db, const QString &seedFile);
