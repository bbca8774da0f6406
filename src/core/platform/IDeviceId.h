#pragma once

#include <QString>

#include <optional>

// A stable identifier of this machine: the same text every time on the same
// machine. Nothing when the platform offers none.
class IDeviceId
{
public:
    virtual ~IDeviceId() = default;
    virtual std::optional<QString> deviceId() const = 0;
};
