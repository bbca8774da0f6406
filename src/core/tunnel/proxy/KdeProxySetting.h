#pragma once

#include "platform/IDesktopProxySetting.h"

#include <QByteArray>

#include <chrono>

// KDE Plasma's proxy setting (5 and 6): the group [Proxy Settings] of the
// user's kioslaverc, which KIO, KDE's programs and browsers on KDE read. The
// client changes ProxyType (1: manual) and socksProxy, written as KConfig
// and KIO's own settings module write them. The file is edited as bytes:
// every other line stays byte for byte, whatever its encoding or line end.
// A change is made under KConfig's own lock (kioslaverc.lock), so it never
// crosses a KDE program writing the file; when the lock stays taken, the
// change fails rather than go unlocked. After a change, running KDE programs
// are told to read the file again (the D-Bus signal KIO listens for).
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

    // The file's bytes with the keys of [Proxy Settings] replaced, added (in
    // a group added at the end when missing) or removed (a key without a
    // value; a group left empty goes with its last key). A key that already
    // holds its value keeps its line as it is.
    static QByteArray withValues(const QByteArray &text, const ProxySnapshot &values);
    // The keys' raw values in [Proxy Settings] (the last one of a key wins,
    // as in KConfig).
    static ProxySnapshot valuesIn(const QByteArray &text, const QStringList &keys);

    // How long a change waits for KConfig's lock (a KDE program holds it
    // only while it writes the file).
    static void setLockWaitForTesting(std::chrono::milliseconds wait);

private:
    QString m_path;
};
