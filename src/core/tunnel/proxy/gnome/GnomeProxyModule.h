#pragma once

#include "platform/IDesktopProxySetting.h"

// The GNOME proxy module's one entry point, looked up by name once the
// module is loaded: GNOME's setting, or null when it would reach nobody
// (schema not installed, no dconf). The caller owns the setting; the module
// stays loaded for the rest of the process.
extern "C" {
using GnomeProxyModuleOpen = IDesktopProxySetting *(*)();
}

inline constexpr char kGnomeProxyModuleOpen[] = "yundo_gnome_proxy_setting_open";
