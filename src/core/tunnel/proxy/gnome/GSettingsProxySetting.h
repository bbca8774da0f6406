#pragma once

#include "platform/IDesktopProxySetting.h"

#include <memory>

typedef struct _GSettings GSettings;

// GNOME's proxy setting through GSettings, in process: the schema
// org.gnome.system.proxy that GNOME and the desktops built on it (Ubuntu,
// Unity, Budgie, Cinnamon, Pantheon) and their browsers read. The client
// changes its mode and the SOCKS host and port; the other keys are the
// user's. Values are kept in GVariant's text form ('manual', 10808). Reads
// see what the desktop's other programs see, never a copy this process
// kept. Built into the GNOME proxy module only, the one part of the client
// that links GIO.
class GSettingsProxySetting final : public IDesktopProxySetting
{
public:
    // Nothing when the schema is not installed, or when GSettings has no
    // backend that other programs read (no dconf): the setting would reach
    // nobody.
    static std::unique_ptr<GSettingsProxySetting> open();
    ~GSettingsProxySetting() override;

    QString name() const override;
    ProxySnapshot read() override;
    ProxySnapshot pointingAt(const QString &host, quint16 port) const override;
    bool pointsAt(const QString &host, quint16 port) override;
    Result<> write(const ProxySnapshot &values) override;

private:
    GSettingsProxySetting(GSettings *proxy, GSettings *socks);
    struct FreshRead;

    GSettings *m_proxy;
    GSettings *m_socks;
    bool m_runtimeChecked = false;
};
