#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTest>

// Reads what the networksetup stand-in (first on PATH) reports, and whether a
// core listens on the product's SOCKS port.
namespace StandInProbe {

inline const QString kWifi = QStringLiteral("Wi-Fi");
inline const QString kLan = QStringLiteral("USB 10/100/1000 LAN");

inline QString socksOf(const QString &service)
{
    QProcess tool;
    tool.start(QStringLiteral("networksetup"), {QStringLiteral("-getsocksfirewallproxy"), service});
    tool.waitForFinished(5000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Both enabled services of the stand-in point at the local core.
inline bool proxySetEverywhere()
{
    const QString set = QStringLiteral("Enabled: Yes\nServer: 127.0.0.1\nPort: 10808");
    return socksOf(kWifi).contains(set) && socksOf(kLan).contains(set);
}

inline bool proxyClearedEverywhere()
{
    const QString off = QStringLiteral("Enabled: No");
    return socksOf(kWifi).contains(off) && socksOf(kLan).contains(off);
}

inline bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Whether the port accepts within the time given, asked every 100 ms while
// the event loop runs.
inline bool portOpensWithin(quint16 port, int timeoutMs)
{
    return portOpen(port) || QTest::qWaitFor([port] { return portOpen(port); }, timeoutMs);
}

inline bool socksPortOpen()
{
    return portOpen(10808);
}

} // namespace StandInProbe
