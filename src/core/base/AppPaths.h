#pragma once

#include "base/Result.h"

#include <QString>

#include <optional>

// Where the client keeps its per-user files.
namespace AppPaths {

// Private state (the tunnel journal, the networksetup stand-in's state):
// $XDG_STATE_HOME/yundo-vpn (~/.local/state/yundo-vpn when unset) on Linux,
// Application Support on macOS.
QString stateDirectory();

// The user's runtime directory ($XDG_RUNTIME_DIR): private to the user
// and emptied at logout. Nothing when it is unset, not absolute, or not a
// directory (a link is not) owned by the current user with mode 0700, as
// the XDG base directory rules require of it; and nothing on macOS.
std::optional<QString> runtimeDirectory();

// The support log: the state directory on Linux, ~/Library/Logs/yundo-vpn on
// macOS.
QString logDirectory();

// Creates the directory with mode 0700 when it is missing, then checks that
// it is a directory (not a link), owned by the current user, with mode 0700.
// An existing one with any other mode is refused, not changed: fit for a
// folder in a shared place such as /tmp.
Result<> makePrivateDirectory(const QString &path);

// Makes one of the per-user directories above fit for private files: created
// with its parents, narrowed to 0700 when it is ours (another tool of ours
// may have made it with the usual mode), then checked as above.
Result<> preparePrivateDirectory(const QString &dir);

} // namespace AppPaths
