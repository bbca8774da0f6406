#pragma once

#include "platform/IDesktopProxySetting.h"

#include <QString>

#include <memory>

// GNOME's proxy setting (GSettings' org.gnome.system.proxy), which lives in
// a module of its own in modules/ beside the executable: GIO, which it
// needs, is loaded with it the first time the setting is opened, when
// connecting on GNOME, instead of at every start.
namespace GnomeProxySetting {

// GNOME's setting; nothing when the module cannot be loaded, the schema is
// not installed, or GSettings has no backend that other programs read (no
// dconf): the setting would reach nobody.
std::unique_ptr<IDesktopProxySetting> open();

// The module's file where open() looks for it: in modules/ beside the
// executable, or below the folder set for tests.
QString modulePath();
void setModuleDirectoryForTesting(const QString &directory);

} // namespace GnomeProxySetting
