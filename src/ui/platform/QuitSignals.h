#pragma once

#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop (through a
// self-pipe read by a QSocketNotifier), so the process can end in order.
// The handler runs once per signal received; call once, after the
// application object exists.
namespace QuitSignals {

bool install(std::function<void(int signal)> handler);

} // namespace QuitSignals
