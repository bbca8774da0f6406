#pragma once

#include "platform/IDeviceId.h"

#include <QByteArray>
#include <QStringList>

// The device identifier derived from the platform's machine id: the
// IOPlatformUUID on macOS, the systemd/D-Bus machine id elsewhere.
//
// The raw machine id is meant to stay on the machine, so what leaves it is an
// application-specific identifier computed from it (HMAC-SHA256 keyed with the
// machine id over this application's id, the first 16 bytes as 32 hex digits),
// in the manner of systemd's sd_id128_get_machine_app_specific(). It is just as
// stable, and cannot be traced back to the machine id or matched with other
// applications' identifiers.
class MachineDeviceId final : public IDeviceId
{
public:
    // Machine-id files read in this order when the platform has no API for it.
    static QStringList defaultMachineIdFiles();

    MachineDeviceId();
    // Tests: read the machine id from these files instead of the platform.
    explicit MachineDeviceId(QStringList machineIdFiles);

    std::optional<QString> deviceId() const override;

    // The platform's machine id, trimmed; nothing when it is missing or empty.
    std::optional<QByteArray> machineId() const;

    static QString appSpecificId(const QByteArray &machineId);

private:
    bool m_usePlatformApi;
    QStringList m_files;
};
