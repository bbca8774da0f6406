#pragma once

#include <QString>

// Where the client keeps its per-user files.
namespace AppPaths {

// Private state (the tunnel journal, the networksetup stand-in's state):
// $XDG_STATE_HOME/yundo-vpn (~/.local/state/yundo-vpn when unset) on Linux,
// Application Support on macOS.
QString stateDirectory();

// The support log: the state directory on Linux, ~/Library/Logs/yundo-vpn on
// macOS.
QString logDirectory();

// Makes one of the directories above fit for private files: created with its
// parents, mode 0700 (also when another tool of ours made it with the usual
// mode), a directory owned by the current user. An error text, or empty.
QString preparePrivateDirectory(const QString &dir);

} // namespace AppPaths
