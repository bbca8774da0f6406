#pragma once

#include "ServerOptions.h"

class Clock;
class Database;

// The operator's commands on line servers' nodes and on an account's time,
// run on the database of an installation in use. A node key is printed once,
// when made, and stored only as a hash. The clock says when a node was
// added, whether its report is fresh and when an account's time ends.
// Returns the process's exit code.
int runNodeCommand(Database &db, const CommandLine &commandLine, const Clock &clock);
