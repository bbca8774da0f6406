#pragma once

#include "base/Result.h"

// The client started with the user's session ("开机自动启动"): on Linux an XDG
// autostart entry, on macOS a per-user LaunchAgent, both starting the client
// with --autostart. Off until the user switches it on.
class ILoginItem
{
public:
    virtual ~ILoginItem() = default;

    // Whether the session starts the client, read from the entry itself.
    virtual bool isEnabled() const = 0;
    // Writes or removes the entry.
    virtual Result<> setEnabled(bool enabled) = 0;

    // This process was started by the entry, and no home screen has acted
    // on that yet.
    virtual bool startedAtLogin() const = 0;
    // The start at login has been acted on: later home screens (after a
    // sign-in) start as usual.
    virtual void forgetStartedAtLogin() = 0;
};
