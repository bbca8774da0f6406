#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

// One client per user: two would fight over the system proxy settings and
// the proxy port. The first launch holds a lock on a file and listens on a
// local socket in the user's runtime directory; a later launch asks it to
// show its window and ends. The lock is the kernel's (flock): it ends with
// the process that holds it, so a crashed client leaves none behind, and
// its socket is taken over. The file goes when its holder ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // directory: where the lock and the socket live; empty for the user's
    // runtime directory ($XDG_RUNTIME_DIR, else a private folder in /tmp).
    explicit SingleInstance(QString directory = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only client: it now listens for later launches.
    // False when another client runs; it has been asked to show its window.
    bool claim();

    QString socketPath() const;
    static QString defaultDirectory();

Q_SIGNALS:
    // A later launch asked for the window.
    void showRequested();

private:
    enum class Lock { Taken, Held, Unavailable };
    Lock takeLock();
    bool notifyRunning();
    bool listen();

    QString m_directory;
    QByteArray m_lockPath;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
};
