#pragma once

#include "base/Result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>



// The proxy core as a child process: lays out the core executable, its geo
// data and the configuration side by side in a working directory, starts the
// core there with the single argument "run", logs its output and exit code,
// and stops it with SIGTERM.
class V2RayCore : public QObject
{
    Q_OBJECT

public:
    struct Options {
        // Where the four working files are laid out. Empty: the default
        // working directory below.
        QString workingDirectory;
        // Folder that holds the core's assets (what "assets/" names). Empty:
        // the application's asset bundle.
        QString assetRoot;
    };

    explicit V2RayCore(QObject *parent = nullptr);
    explicit V2RayCore(Options options, QObject *parent = nullptr);
    // A core still running is terminated: nothing started here outlives its owner.
    ~V2RayCore() override;

    // Lays out the files, starts the core and completes when that core exits.
    QCoro::Task<> executeV2RayCore(QString config);

    // Sends SIGTERM to the core held in ssProcess, and ends every start still
    // under way (files being laid out, process starting) without a core. True
    // if the signal was delivered or a start was ended; false when no core was
    // started or it has already ended.
    bool stop();

    // The last started core (nullptr before the first start). It stays set
    // after the core ends, until the next start replaces it.
    QProcess *ssProcess() const { return m_current; }

    // The working directory as used on this platform. On Linux it is created
    // (mode 0700) when missing, and refused when it is not a real directory
    // owned by this user with mode 0700.
    Result<QString> workingDirectory() const;

    // The default working directory. On Linux a folder of the user's
    // runtime directory ($XDG_RUNTIME_DIR/yundo-vpn), or the "core" folder
    // of the state directory when there is no fit runtime directory; never
    // a predictable name in the shared /tmp. On macOS the per-user
    // temporary directory.
    static QString defaultWorkingDirectory();
    // Every folder a core of this user may have been started from by
    // default: today's, the other choice of today's rule (the runtime
    // directory may come or go between two starts), and the folder earlier
    // versions used. What a recovery may take for our core's place.
    static QStringList knownWorkingDirectories();

Q_SIGNALS:
    // The files could not be laid out or the core could not be started;
    // ssProcess keeps its previous value.
    void startFailed(const QString &reason);
    // A core is running, from this executable, with this process id.
    void coreStarted(qint64 pid, const QString &executable);
    // A started core has ended. unexpected: it is still the one held in
    // ssProcess and no stop() asked it to end.
    void coreExited(int exitCode, bool unexpected);

private:
    QString assetPath(const QString &assetName) const;
    // Copies an asset into the working directory as fileName, replacing the
    // file there whole, on a worker thread; the copy's path.
    QCoro::Task<Result<QString>> copyAsset(QString assetName, QString fileName);
    // Writes the configuration into the working directory as config.json,
    // replacing the file there whole, on a worker thread; its path.
    QCoro::Task<Result<QString>> writeConfig(QByteArray config);
    void fail(const QString &reason);
    void adopt(QProcess *process);
    void release(QProcess *process);

    Options m_options;
    QPointer<QProcess> m_current;
    QList<QProcess *> m_processes; // every started core not yet deleted
    QSet<QProcess *> m_stopRequested; // cores sent SIGTERM by stop()
    quint64 m_starts = 0;             // starts begun so far
    quint64 m_stoppedThrough = 0;     // starts up to this one were stopped
    int m_startsUnderWay = 0;
};
