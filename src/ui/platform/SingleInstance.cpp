#include "platform/SingleInstance.h"

#include "base/AppPaths.h"

#include <QDebug>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace {

const QByteArray kShowRequest = "show\n";
// The first client may be between taking the lock and listening.
constexpr int kConnectAttempts = 20;
constexpr int kConnectWaitMs = 250;

} // namespace

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent)
    , m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory))
    , m_lock(m_directory + QStringLiteral("/yundo-vpn.lock"))
{
    // Never stale by age (the client may run for days); a lock whose owner
    // has died is taken over all the same.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return runtime;
    // /tmp is shared by every user: a folder of our own there.
    return QDir::tempPath() + QStringLiteral("/yundo-vpn-run-") + QString::number(::geteuid());
}

QString SingleInstance::socketPath() const
{
    return m_directory + QStringLiteral("/yundo-vpn.sock");
}

bool SingleInstance::claim()
{
    if (m_directory != qEnvironmentVariable("XDG_RUNTIME_DIR")) {
        if (const Result<> made = AppPaths::makePrivateDirectory(m_directory); !made)
            qWarning().noquote() << QStringLiteral("single instance check skipped: ") + made.error();
    }
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() == QLockFile::LockFailedError) {
            notifyRunning();
            return false;
        }
        // No lock can be taken here at all: run rather than refuse to start.
        qWarning().noquote() << QStringLiteral("single instance lock not available");
        return true;
    }
    listen();
    return true;
}

bool SingleInstance::notifyRunning()
{
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(kConnectWaitMs)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(kConnectWaitMs);
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(kConnectWaitMs);
    }
    return false;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto read = [this, socket] {
                if (!socket->readAll().contains(kShowRequest.trimmed()))
                    return;
                qDebug().noquote() << QStringLiteral("程序已在运行，显示主窗口");
                Q_EMIT showRequested();
            };
            connect(socket, &QLocalSocket::readyRead, this, read);
            if (socket->bytesAvailable() > 0)
                read();
        }
    });
    if (m_server->listen(socketPath()))
        return true;
    // A socket file left by a client that died: nobody answers on it (we
    // hold the lock, so no live client owns it).
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    if (!probe.waitForConnected(kConnectWaitMs)) {
        QLocalServer::removeServer(socketPath());
        if (m_server->listen(socketPath()))
            return true;
    }
    qWarning().noquote() << QStringLiteral("single instance socket not available: ") + m_server->errorString();
    return false;
}
