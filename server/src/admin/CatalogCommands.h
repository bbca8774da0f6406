#pragma once

#include "ServerOptions.h"

class Database;

// The operator's commands on lines, packages and the seed file, run on the
// database of an installation in use: servers read lines and packages afresh
// at every request, so a change shows at the next one. Prints what it did;
// returns the process's exit code.
int runCatalogCommand(Database &db, CommandLine::Task task, const QString &argument);
