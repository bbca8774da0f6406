#include "tunnel/V2RayCore.h"

#include "base/AppPaths.h"
#include "base/AssetBundle.h"
#include "base/FilePermissions.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

const QString kArm64Core = QStringLiteral("assets/Xray-macos-arm64-v8a/xray");
const QString kX64Core = QStringLiteral("assets/Xray-macos-64/xray");
const QString kGeoSite = QStringLiteral("assets/Xray-macos-arm64-v8a/geosite.dat");
const QString kGeoIp = QStringLiteral("assets/Xray-macos-arm64-v8a/geoip.dat");

// How long a core gets to end after SIGTERM when its owner goes away.
constexpr int kTerminateGraceMs = 1500;
// Assets are copied in pieces of this size, never read whole.
constexpr std::size_t kCopyChunk = 256 * 1024;

void log(const QString &text)
{
    qDebug().noquote() << text;
}

// A file written beside its target and renamed over it once complete: the
// target is replaced whole, and an executable that a previous core still
// runs from is never written into (Linux refuses that with ETXTBSY). Nothing
// is synced to disk: these are working copies, written anew before every
// start, and syncing the core executable took longer than copying it.
class Replacement
{
public:
    explicit Replacement(const QString &target)
        : m_target(target)
        , m_file(target + QStringLiteral(".XXXXXX"))
    {
    }

    Result<> open()
    {
        if (!m_file.open())
            return error(m_file.errorString());
        return {};
    }
    QFile &file() { return m_file; }

    // Until this succeeds the target is untouched and the partial file goes
    // away with this object.
    Result<> commit()
    {
        if (!m_file.flush())
            return error(m_file.errorString());
        const QByteArray from = QFile::encodeName(m_file.fileName());
        m_file.close();
        if (std::rename(from.constData(), QFile::encodeName(m_target).constData()) != 0)
            return error(QString::fromLocal8Bit(std::strerror(errno)));
        m_file.setAutoRemove(false);
        return {};
    }

    Failure error(const QString &reason) const
    {
        return Failure{QStringLiteral("cannot write %1: %2").arg(m_target, reason)};
    }

private:
    QString m_target;
    QTemporaryFile m_file;
};

Result<> replaceWholeFile(const QString &path, const QByteArray &bytes)
{
    Replacement out(path);
    if (Result<> opened = out.open(); !opened)
        return opened;
    if (out.file().write(bytes) != bytes.size())
        return out.error(out.file().errorString());
    return out.commit();
}

// An asset opened for reading. Opening is quick and happens in order on the
// event loop; the copy then runs on a worker thread.
using Asset = Result<std::shared_ptr<QFile>>;

Asset openAsset(const QString &path)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, file->errorString())};
    return file;
}

// Copies an asset beside the target and renames it over it, like
// replaceWholeFile, without holding it in memory: the core executable is
// tens of megabytes, and a buffer that size read at every connect stays with
// the allocator. The kernel copies where it can, otherwise fixed chunks.
Result<> replaceWithCopy(const QString &target, const std::shared_ptr<QFile> &source)
{
    QFile &in = *source;
    Replacement out(target);
    if (Result<> opened = out.open(); !opened)
        return opened;
    bool copied = false;
#ifdef Q_OS_LINUX
    // Nothing has gone through either device's buffer yet, so their
    // descriptors are at the start of both files.
    for (;;) {
        const ssize_t count = ::copy_file_range(in.handle(), nullptr, out.file().handle(), nullptr, kCopyChunk, 0);
        if (count > 0) {
            copied = true;
            continue;
        }
        if (count == 0) {
            copied = true;
            break;
        }
        if (errno == EINTR)
            continue;
        // Some file systems refuse a kernel copy; before the first byte
        // moved, plain reads and writes take over.
        if (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return out.error(QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
#endif
    if (!copied) {
        std::vector<char> chunk(kCopyChunk);
        for (;;) {
            const qint64 count = in.read(chunk.data(), qint64(chunk.size()));
            if (count < 0)
                return Failure{QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString())};
            if (count == 0)
                break;
            if (out.file().write(chunk.data(), count) != count)
                return out.error(out.file().errorString());
        }
    }
    return out.commit();
}

// Follows one started core: whether it started, its output, its end. It
// lives in the start operation, so the operation can wait on it even when the
// process object is deleted first (its owner went away).
class CoreWatch : public QObject
{
    Q_OBJECT

public:
    enum class Start { Pending, Started, Failed };

    explicit CoreWatch(QProcess *process)
        : m_process(process)
    {
        connect(process, &QProcess::started, this, [this] { decide(Start::Started); });
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                m_startError = m_process ? m_process->errorString() : QString();
                decide(Start::Failed);
            }
        });
        connect(process, &QProcess::readyReadStandardOutput, this, &CoreWatch::logOutput);
        connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            logOutput();
            // A core ended by a signal reports minus the signal's number.
            m_exitCode = status == QProcess::CrashExit ? -code : code;
            m_ended = true;
            Q_EMIT ended();
        });
    }

    Start start() const { return m_start; }
    QString startError() const { return m_startError; }
    bool hasEnded() const { return m_ended; }
    int exitCode() const { return m_exitCode; }

    // From now on output is logged, beginning with what is already buffered.
    void beginLogging()
    {
        m_logging = true;
        logOutput();
    }

Q_SIGNALS:
    void startDecided();
    void ended();

private:
    void decide(Start start)
    {
        if (m_start != Start::Pending)
            return;
        m_start = start;
        Q_EMIT startDecided();
    }

    void logOutput()
    {
        if (!m_logging || !m_process)
            return;
        const QByteArray chunk = m_process->readAllStandardOutput();
        if (chunk.isEmpty())
            return;
        // The decoder keeps a sequence cut between two reads for the next
        // chunk; a chunk with malformed UTF-8 is dropped.
        const QString text = m_decoder.decode(chunk);
        if (m_decoder.hasError()) {
            m_decoder.resetState();
            return;
        }
        if (!text.isEmpty())
            log(QStringLiteral("xray log>>>>>Output: ") + text);
    }

    QPointer<QProcess> m_process;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    Start m_start = Start::Pending;
    QString m_startError;
    bool m_logging = false;
    bool m_ended = false;
    int m_exitCode = 0;
};

// SIGTERM first, SIGKILL when the core does not end within the grace time.
// While the event loop runs this happens in the background; when it no longer
// runs (the application is ending) it is waited for here.
void endAndDelete(QProcess *process)
{
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    process->terminate();
    if (QThread::currentThread()->loopLevel() > 0) {
        process->disconnect();
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QTimer::singleShot(kTerminateGraceMs, process, [process] { process->kill(); });
        return;
    }
    if (!process->waitForFinished(kTerminateGraceMs)) {
        process->kill();
        process->waitForFinished(kTerminateGraceMs);
    }
    delete process;
}

} // namespace

V2RayCore::V2RayCore(QObject *parent)
    : V2RayCore(Options{}, parent)
{
}

V2RayCore::V2RayCore(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

V2RayCore::~V2RayCore()
{
    for (QProcess *process : std::as_const(m_processes))
        endAndDelete(process);
}

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
QString runtimeCoreDirectory(const QString &runtime)
{
    return runtime + QStringLiteral("/yundo-vpn");
}

QString stateCoreDirectory()
{
    return AppPaths::stateDirectory() + QStringLiteral("/core");
}
#endif

} // namespace

QString V2RayCore::defaultWorkingDirectory()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const std::optional<QString> runtime = AppPaths::runtimeDirectory();
    return runtime ? runtimeCoreDirectory(*runtime) : stateCoreDirectory();
#else
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#endif
}

QStringList V2RayCore::knownWorkingDirectories()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    QStringList dirs;
    if (const std::optional<QString> runtime = AppPaths::runtimeDirectory())
        dirs << runtimeCoreDirectory(*runtime);
    dirs << stateCoreDirectory();
    // Earlier versions ran the core from a folder of their own in /tmp.
    dirs << QDir::tempPath() + QStringLiteral("/yundo-vpn-") + QString::number(::geteuid());
    return dirs;
#else
    return {defaultWorkingDirectory()};
#endif
}

Result<QString> V2RayCore::workingDirectory() const
{
    const QString dir = m_options.workingDirectory.isEmpty() ? defaultWorkingDirectory()
                                                             : m_options.workingDirectory;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The state directory may not exist yet; a runtime directory always does.
    if (m_options.workingDirectory.isEmpty() && dir == stateCoreDirectory()) {
        if (Result<> prepared = AppPaths::preparePrivateDirectory(AppPaths::stateDirectory()); !prepared)
            return Failure{prepared.error()};
    }
    if (Result<> made = AppPaths::makePrivateDirectory(dir); !made)
        return Failure{made.error()};
#else
    if (dir.isEmpty())
        return Failure{QStringLiteral("no temporary directory")};
#endif
    return dir;
}

QString V2RayCore::assetPath(const QString &assetName) const
{
    return m_options.assetRoot.isEmpty() ? AssetBundle::path(assetName)
                                         : AssetBundle::pathIn(m_options.assetRoot, assetName);
}

void V2RayCore::fail(const QString &reason)
{
    qWarning().noquote() << QStringLiteral("xray core not started: ") + reason;
    Q_EMIT startFailed(reason);
}

void V2RayCore::adopt(QProcess *process)
{
    QProcess *previous = m_current;
    m_processes.append(process);
    m_current = process;
    // A replaced core that still runs is deleted once its end is handled.
    if (previous && previous->state() == QProcess::NotRunning)
        release(previous);
}

void V2RayCore::release(QProcess *process)
{
    m_stopRequested.remove(process);
    if (m_processes.removeOne(process))
        process->deleteLater();
}

QCoro::Task<> V2RayCore::executeV2RayCore(QString config)
{
    QPointer<V2RayCore> self(this);
    // A stop() while the files are still being laid out ends this start:
    // the core it would run has nobody left to stop it.
    const quint64 start = ++m_starts;
    ++m_startsUnderWay;
    bool startDecided = false;
    const auto decide = [&] {
        if (!startDecided && self)
            --m_startsUnderWay;
        startDecided = true;
    };
    const auto decideOnReturn = qScopeGuard(decide);
    const auto abandoned = [&] {
        if (!self)
            return true;
        if (start > m_stoppedThrough)
            return false;
        log(QStringLiteral("xray core not started: stopped while it was laid out"));
        return true;
    };

    // 1. The core build for this machine.
    QString coreAsset = kArm64Core;
#ifdef Q_OS_MACOS
    const bool arm64 = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64");
    if (!arm64)
        coreAsset = kX64Core;
    log(QStringLiteral("Current macOS architecture>>>>>>>>>>>>>>>>>>>>>>>: ")
        + (arm64 ? QStringLiteral("arm64") : QStringLiteral("x64")));
#else
    log(QStringLiteral("Not running on macOS"));
#endif

    // 2. The core file.
    const Asset core = openAsset(assetPath(coreAsset));
    if (!core) {
        fail(core.error());
        co_return;
    }
    const Result<QString> coreDir = workingDirectory();
    if (!coreDir) {
        fail(coreDir.error());
        co_return;
    }
    const QString coreFile = *coreDir + QStringLiteral("/xray-core");
    Result<> written = co_await QtConcurrent::run(replaceWithCopy, coreFile, *core);
    if (abandoned())
        co_return;
    if (!written) {
        fail(written.error());
        co_return;
    }
    log(QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + coreFile);

    // 3. and 4. The geo data, in the directory asked for again.
    const Asset geoSite = openAsset(assetPath(kGeoSite));
    if (!geoSite) {
        fail(geoSite.error());
        co_return;
    }
    const Result<QString> geoDir = workingDirectory();
    if (!geoDir) {
        fail(geoDir.error());
        co_return;
    }
    const QString geoSiteFile = *geoDir + QStringLiteral("/geosite.dat");
    log(QStringLiteral("代理配置文件:") + geoSiteFile);
    written = co_await QtConcurrent::run(replaceWithCopy, geoSiteFile, *geoSite);
    if (abandoned())
        co_return;
    if (!written) {
        fail(written.error());
        co_return;
    }
    const Asset geoIp = openAsset(assetPath(kGeoIp));
    if (geoIp)
        written = co_await QtConcurrent::run(replaceWithCopy, *geoDir + QStringLiteral("/geoip.dat"), *geoIp);
    else
        written = Failure{geoIp.error()};
    if (abandoned())
        co_return;
    if (!written) {
        fail(written.error());
        co_return;
    }

    // 5. The configuration, byte for byte as received.
    const QString configFile = *coreDir + QStringLiteral("/config.json");
    written = co_await QtConcurrent::run(replaceWholeFile, configFile, config.toUtf8());
    if (abandoned())
        co_return;
    if (!written) {
        fail(written.error());
        co_return;
    }
    log(QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + configFile);

    // 6. Executable bits, as "chmod +x" gives them; a refusal is not looked at
    // (starting the core then reports it).
    FilePermissions::addExecute(coreFile);
    FilePermissions::addExecute(configFile);

    // 7. The core itself: its path and "run", nothing else; no shell, the
    // environment inherited. It runs in its own directory: the core looks for
    // config.json in its working directory before the one beside it, so an
    // inherited directory holding some other config.json would take over.
    // Standard error goes nowhere, so the core can never block on it.
    auto *process = new QProcess;
    process->setProgram(coreFile);
    process->setArguments({QStringLiteral("run")});
    process->setWorkingDirectory(QFileInfo(coreFile).absolutePath());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto watch = std::make_unique<CoreWatch>(process);
    process->start(QIODevice::ReadOnly);
    if (watch->start() == CoreWatch::Start::Pending)
        co_await qCoro(watch.get(), &CoreWatch::startDecided);
    if (!self || start <= m_stoppedThrough) {
        // The owner went away meanwhile, or a stop came while the core
        // started; so does this core.
        endAndDelete(process);
        co_return;
    }
    if (watch->start() != CoreWatch::Start::Started) {
        delete process;
        fail(QStringLiteral("cannot start %1: %2").arg(coreFile, watch->startError()));
        co_return;
    }
    adopt(process);
    decide();
    log(QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>process_ID: ") + QString::number(process->processId()));
    Q_EMIT coreStarted(process->processId(), coreFile);
    if (!self)
        co_return;

    // 8. Output as it comes.
    watch->beginLogging();

    // 9. The end.
    QPointer<QProcess> watched(process);
    if (!watch->hasEnded())
        co_await qCoro(watch.get(), &CoreWatch::ended);
    log(QStringLiteral("Exit code: ") + QString::number(watch->exitCode()));
    if (!self)
        co_return;
    const bool wasCurrent = watched && m_current == watched;
    Q_EMIT coreExited(watch->exitCode(), wasCurrent && !m_stopRequested.contains(watched));
    if (self && watched && !wasCurrent)
        release(watched);
}

bool V2RayCore::stop()
{
    // A start still laying out its files (or waiting for its process) ends
    // without a core.
    const bool startStopped = m_startsUnderWay > 0 && m_stoppedThrough < m_starts;
    m_stoppedThrough = m_starts;
    if (!m_current || m_current->state() == QProcess::NotRunning)
        return startStopped;
#ifdef Q_OS_UNIX
    const qint64 pid = m_current->processId();
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return false;
#else
    m_current->terminate();
#endif
    m_stopRequested.insert(m_current);
    return true;
}

#include "V2RayCore.moc"
