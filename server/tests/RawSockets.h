#pragma once

#include "ServerHarness.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// What the suites that speak to the server over raw sockets share.

// The n-th loopback source (127.0.0.n), another client than the test
// function's own (ownSource()), so that per-source limits of one case do not
// refuse another's requests.
inline QHostAddress source(int n)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// A path segment, percent-encoded as a client would send it.
inline QByteArray seg(const QString &value)
{
    return QUrl::toPercentEncoding(value, "!$&'()*+,;=:@");
}

// An open connection that sends the given bytes and collects what comes back.
inline std::unique_ptr<QTcpSocket> openConnection(quint16 port, const QByteArray &bytes = {},
                                                  const QHostAddress &from = ownSource())
{
    auto socket = std::make_unique<QTcpSocket>();
    if (from != QHostAddress::LocalHost)
        socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    if (!bytes.isEmpty()) {
        socket->write(bytes);
        socket->waitForBytesWritten(5000);
    }
    return socket;
}

// Whether the server closes the connection within the time, reading and
// dropping whatever it sends meanwhile.
inline bool closedByServer(QTcpSocket *socket, int withinMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket->state() != QAbstractSocket::UnconnectedState && timer.elapsed() < withinMs) {
        socket->waitForReadyRead(50);
        socket->readAll();
    }
    return socket->state() == QAbstractSocket::UnconnectedState;
}

// Everything the server sends until it closes the connection, or until the
// time runs out.
inline QByteArray readToClose(QTcpSocket *socket, int withinMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray reply;
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < withinMs) {
        socket->waitForReadyRead(50);
        reply += socket->readAll();
    }
    return reply + socket->readAll();
}
