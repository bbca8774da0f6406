/*
 * Derives the device identifier in two steps: machineId() obtains the raw id, and deviceId()
 * passes it through appSpecificId(). The raw id comes from Qt's platform call or from the first
 * listed file with a usable first line, as the constructor decides. When no source yields an id,
 * the empty optional passes through and nothing is hashed.
 */
#include "login/MachineDeviceId.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace {

// Fixed for this application: changing it changes every device's identifier.
constexpr QByteArrayView kApplicationId = "3f6b1c2e9a4d47c8b05e1d7a2c9f8e61";

std::optional<QByteArray> readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readLine(256).trimmed();
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

} // namespace

QStringList MachineDeviceId::defaultMachineIdFiles()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

MachineDeviceId::MachineDeviceId()
#ifdef Q_OS_MACOS
    : m_usePlatformApi(true)
#else
    : m_usePlatformApi(false)
#endif
    , m_files(defaultMachineIdFiles())
{
}

MachineDeviceId::MachineDeviceId(QStringList machineIdFiles)
    : m_usePlatformApi(false)
    , m_files(std::move(machineIdFiles))
{
}

std::optional<QByteArray> MachineDeviceId::machineId() const
{
    // The two sources are exclusive: an empty answer from the platform call does not fall back to
    // the files.
    if (m_usePlatformApi) {
        const QByteArray id = QSysInfo::machineUniqueId().trimmed();
        return id.isEmpty() ? std::nullopt : std::optional(id);
    }
    for (const QString &path : m_files) {
        if (auto id = readFirstLine(path))
            return id;
    }
    return std::nullopt;
}

std::optional<QString> MachineDeviceId::deviceId() const
{
    const auto id = machineId();
    if (!id)
        return std::nullopt;
    return appSpecificId(*id);
}

QString MachineDeviceId::appSpecificId(const QByteArray &machineId)
{
    // The first argument is the message and the second the key, so the machine id is the key here.
    // Swapping them would change every identifier. SHA-256 gives 32 bytes; the 16 kept become 32
    // hex digits.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(kApplicationId.toByteArray(), machineId, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex());
}
