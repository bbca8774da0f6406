#include "DesktopSession.h"

#ifndef Q_OS_MACOS
// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#endif

void DesktopSession::outliveTheBus()
{
#ifndef Q_OS_MACOS
    // The process-wide shared connection: the same object everyone in the
    // process who asked for the session bus holds.
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
#endif
}
