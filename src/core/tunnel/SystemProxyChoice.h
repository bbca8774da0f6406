#pragma once

#include "platform/ISystemProxy.h"
#include "tunnel/proxy/ProxyAddress.h"

#include <QString>

#include <memory>

// Which system proxy this client sets, chosen at run time.
namespace SystemProxyChoice {

enum class Kind {
    Networksetup, // macOS's tool (on Linux its stand-in, chosen explicitly)
    Gnome,        // GSettings' org.gnome.system.proxy
    Kde,          // kioslaverc
    Manual,       // nothing the client can set: the user does it by hand
};

// explicitChoice (YUNDO_SYSTEM_PROXY: "networksetup", "gnome", "kde" or
// "manual") decides when set; otherwise macOS has networksetup, and a Linux
// session the setting its desktop reads, by XDG_CURRENT_DESKTOP.
Kind choose(const QString &explicitChoice, const QString &currentDesktop);

// The proxy of that kind, pointing at address; a desktop setting that cannot
// be reached (GNOME's schema or dconf missing) falls back to Manual.
std::unique_ptr<ISystemProxy> create(Kind kind, const ProxyAddress &address);

// The choice for this process's environment.
std::unique_ptr<ISystemProxy> createForThisSession(const ProxyAddress &address);

} // namespace SystemProxyChoice
