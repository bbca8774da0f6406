#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

// Whether something accepts connections on a local TCP port, found out with
// an asynchronous connect attempt: the event loop never waits on it.
namespace PortProbe {

// No limit of its own beyond the operating system's connect time-out.
inline constexpr std::chrono::milliseconds kNoLimit{0};

// True when a connection to host:port is accepted (and closed at once). A
// refusal, an unreachable or unresolved host, or no answer within the limit,
// is false.
QCoro::Task<bool> isListening(QString host, quint16 port,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

} // namespace PortProbe
