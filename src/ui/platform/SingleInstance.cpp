#include "platform/SingleInstance.h"

#include "base/AppPaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
{
}

SingleInstance::~SingleInstance()
{
    // Removed while still locked; a launch that opened it just before
    // finds it gone once it has the lock, and tries again.
    if (m_lockFd >= 0) {
        ::unlink(m_lockPath.constData());
        ::close(m_lockFd);
    }
}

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
    switch (takeLock()) {
    case Lock::Taken:
        break;
    case Lock::Held:
        notifyRunning();
        return false;
    case Lock::Unavailable:
        // No lock can be taken here at all: run rather than refuse to start.
        qWarning().noquote() << QStringLiteral("single instance lock not available");
        return true;
    }
    listen();
    return true;
}

SingleInstance::Lock SingleInstance::takeLock()
{
    // Nothing is written into the file and nothing flushed to disk: the
    // kernel's lock alone says whether a client runs, and it is released
    // however that client ends.
    m_lockPath = QFile::encodeName(m_directory + QStringLiteral("/yundo-vpn.lock"));
    for (;;) {
        const int fd = ::open(m_lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return Lock::Unavailable;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Lock::Held : Lock::Unavailable;
        }
        // A lock on a file the last holder removed as it ended would keep
        // nobody out.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::stat(m_lockPath.constData(), &named) == 0
            && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            m_lockFd = fd;
            return Lock::Taken;
        }
        ::close(fd);
    }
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
