/*
 * Tries a TCP connection and follows the socket's state until it is connected or unconnected.
 */
#include "base/PortProbe.h"

#include <QCoroSignal>
#include <QTcpSocket>
#include <QTimer>

namespace PortProbe {

QCoro::Task<bool> isListening(QString host, quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    QTimer timer;
    timer.setSingleShot(true);
    // Aborting puts the socket into UnconnectedState, so a time-out leaves the loop by the same
    // way as a refusal.
    QObject::connect(&timer, &QTimer::timeout, &socket, &QTcpSocket::abort);
    // kNoLimit is zero, and then the timer never starts.
    if (limit > kNoLimit)
        timer.start(limit);
    socket.connectToHost(host, port);
    for (;;) {
        switch (socket.state()) {
        case QAbstractSocket::ConnectedState:
            socket.abort();
            co_return true;
        case QAbstractSocket::UnconnectedState:
            co_return false;
        default:
            co_await qCoro(&socket, &QAbstractSocket::stateChanged);
        }
    }
}

} // namespace PortProbe
