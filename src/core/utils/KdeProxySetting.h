#pragma once

#include "platform/IDesktopProxySetting.h"

// KDE Plasma's proxy setting (5 and 6): the group [Proxy Settings] of the
// user's kioslaverc, which KIO, KDE's programs and browsers on KDE read. The
// client changes ProxyType (1: manual) and socksProxy, written as KConfig
// and KIO's own settings module write them; every other line of the file
// stays as it is. After a change, running KDE programs are told to read
// the file again (the D-Bus signal KIO listens for).
class KdeProxySetting final : public IDesktopProxySetting
{
public:
    // $XDG_CONFIG_HOME/kioslaverc (~/.config/kioslaverc when unset).
    KdeProxySetting();
    explicit KdeProxySetting(QString path);

    QString name() const override;
    ProxySnapshot read() override;
    ProxySnapshot pointingAt(const QString &host, quint16 port) const override;
    bool pointsAt(const QString &host, quint16 port) override;
    Result<> write(const ProxySnapshot &values) override;

    // The file's text with the keys of [Proxy Settings] replaced, added (in
    // a group added when missing) or removed (a key without a value).
    static QString withValues(const QString &text, const ProxySnapshot &values);
    // The keys' raw values in [Proxy Settings] (the last one of a key wins,
    // as in KConfig).
    static ProxySnapshot valuesIn(const QString &text, const QStringList &keys);

private:
    QString m_path;
};
