#pragma once

#include "foundation/Result.h"

#include "lines/LineStore.h"

#include <QJsonObject>

class Database;

// Loads lines, packages, version and settings from a seed file, once per
// database; succeeds without reading when there is no file or it was loaded before.
Result<void> loadSeedIfNeeded(Database &db, const QString &seedFile);

// Imports a seed file into a database in use, in one transaction: lines are
// added or replaced by id (and put back in service), in the file's order;
// packages on sale are matched by name and changed, new ones added, and those
// missing from the file retired; version and settings are set. Accounts,
// orders and lines missing from the file stay as they are.
Result<void> importSeedUpdate(Database &db, const QString &seedFile);

// A line in the seed file's form, checked; and back (with its secret).
Result<LineRecord> lineFromJson(const QJsonObject &object);
QJsonObject lineToJson(const LineRecord &line);
