#pragma once

#include "base/Result.h"
#include "platform/ISystemProxy.h"

#include <QString>

// One desktop's own proxy setting, which that desktop's programs and
// browsers read (GNOME's GSettings schema, KDE's kioslaverc): the few keys
// the client changes, read and written as the desktop keeps them.
class IDesktopProxySetting
{
public:
    virtual ~IDesktopProxySetting() = default;

    // The setting's name, as the tunnel journal records it.
    virtual QString name() const = 0;
    // The keys the client changes, as the user has them now.
    virtual ProxySnapshot read() = 0;
    // The values that point the setting at a SOCKS proxy on host:port.
    virtual ProxySnapshot pointingAt(const QString &host, quint16 port) const = 0;
    // Whether the setting, as programs see it now, sends them to the SOCKS
    // proxy on host:port.
    virtual bool pointsAt(const QString &host, quint16 port) = 0;
    // Writes the values (a key without one goes back to its default) and
    // lets running programs know.
    virtual Result<> write(const ProxySnapshot &values) = 0;
};
