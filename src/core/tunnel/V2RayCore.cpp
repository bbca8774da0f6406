#include "tunnel/V2RayCore.h"

#include "base/AppPaths.h"
#include "base/AssetBundle.h"
#include "base/AtomicFile.h"
#include "base/ChildProcess.h"
#include "base/FilePermissions.h"
#include "base/ProcessEnd.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

const QString kArm64Core = QStringLiteral("assets/Xray-macos-arm64-v8a/xray");
const QString kX64Core = QStringLiteral("assets/Xray-macos-64/xray");
const QString kGeoSite = QStringLiteral("assets/Xray-macos-arm64-v8a/geosite.dat");
const QString kGeoIp = QStringLiteral("assets/Xray-macos-arm64-v8a/geoip.dat");
const QString kCoreFileName = QStringLiteral("xray-core");

// Starts refused because the core file is held open for writing are tried
// again after 10, 20, 40, 80 and 160 ms.
constexpr int kBusyRetries = 5;
constexpr std::chrono::milliseconds kBusyWait{10};

void log(const QString &text)
{
    qDebug().noquote() << text;
}

// True when a start failed because the program file is open for writing
// somewhere (ETXTBSY). QProcess reports the system's text for the error, in
// the language the process runs in.
bool heldForWriting(const QString &startError)
{
#ifdef Q_OS_UNIX
    return startError.endsWith(QString::fromLocal8Bit(std::strerror(ETXTBSY)));
#else
    Q_UNUSED(startError);
    return false;
#endif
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

// On a worker thread: the asset stays open for as long as the copy runs.
Result<> copyAsset(const QString &target, const std::shared_ptr<QFile> &asset)
{
    return AtomicFile::copy(target, *asset);
}

// Follows one started core: its output and its end. It lives in the start
// operation, so the operation can wait on it even when the process object is
// deleted first (its owner went away).
class CoreWatch : public QObject
{
    Q_OBJECT

public:
    explicit CoreWatch(QProcess *process)
        : m_process(process)
    {
        connect(process, &QProcess::readyReadStandardOutput, this, &CoreWatch::logOutput);
        connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            logOutput();
            // A core ended by a signal reports minus the signal's number.
            m_exitCode = status == QProcess::CrashExit ? -code : code;
            m_ended = true;
            Q_EMIT ended();
        });
    }

    bool hasEnded() const { return m_ended; }
    int exitCode() const { return m_exitCode; }

    // From now on output is logged, beginning with what is already buffered.
    void beginLogging()
    {
        m_logging = true;
        logOutput();
    }

Q_SIGNALS:
    void ended();

private:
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
    bool m_logging = false;
    bool m_ended = false;
    int m_exitCode = 0;
};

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
        ProcessEnd::endAndDelete(process);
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

QCoro::Task<Result<QString>> V2RayCore::copyAsset(QString assetName, QString fileName)
{
    const Asset asset = openAsset(assetPath(assetName));
    if (!asset)
        co_return Failure{asset.error()};
    const Result<QString> dir = workingDirectory();
    if (!dir)
        co_return Failure{dir.error()};
    const QString target = *dir + QLatin1Char('/') + fileName;
    const Result<> copied = co_await QtConcurrent::run(::copyAsset, target, *asset);
    if (!copied)
        co_return Failure{copied.error()};
    co_return target;
}

QCoro::Task<Result<QString>> V2RayCore::writeConfig(QByteArray config)
{
    const Result<QString> dir = workingDirectory();
    if (!dir)
        co_return Failure{dir.error()};
    const QString target = *dir + QStringLiteral("/config.json");
    const Result<> written = co_await QtConcurrent::run(AtomicFile::write, target, config);
    if (!written)
        co_return Failure{written.error()};
    co_return target;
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

    // Every file laid out is checked the same way: a stop meanwhile ends the
    // start quietly, a failure is reported.
    const auto laidOut = [&](const auto &written) {
        if (abandoned())
            return false;
        if (!written) {
            fail(written.error());
            return false;
        }
        return true;
    };

    // 2. to 5. The core file, the geo data and the configuration (byte for
    // byte as received), each in the directory asked for again. They are
    // files of their own, so they are laid out at once on worker threads
    // rather than one thread hop after another; each is checked and logged
    // in this order.
    QCoro::Task<Result<QString>> coreCopy = copyAsset(coreAsset, kCoreFileName);
    QCoro::Task<Result<QString>> geoSiteCopy = copyAsset(kGeoSite, QStringLiteral("geosite.dat"));
    QCoro::Task<Result<QString>> geoIpCopy = copyAsset(kGeoIp, QStringLiteral("geoip.dat"));
    QCoro::Task<Result<QString>> configWrite = writeConfig(config.toUtf8());

    const Result<QString> coreFile = co_await std::move(coreCopy);
    if (!laidOut(coreFile))
        co_return;
    log(QStringLiteral(">>>>>>>>>>>>>>>temp dir>>>>>") + *coreFile);
    const Result<QString> geoSite = co_await std::move(geoSiteCopy);
    if (!laidOut(geoSite))
        co_return;
    log(QStringLiteral("代理配置文件:") + *geoSite);
    const Result<QString> geoIp = co_await std::move(geoIpCopy);
    if (!laidOut(geoIp))
        co_return;
    const Result<QString> configWritten = co_await std::move(configWrite);
    if (!laidOut(configWritten))
        co_return;
    const QString configFile = *configWritten;
    log(QStringLiteral(">>>>>>>>>>>>>>>config flie dir>>>>>") + configFile);

    // 6. Executable bits, as "chmod +x" gives them; a refusal is not looked at
    // (starting the core then reports it).
    FilePermissions::addExecute(*coreFile);
    FilePermissions::addExecute(configFile);

    // 7. The core itself: its path and "run", nothing else; no shell, the
    // environment inherited. It runs in its own directory: the core looks for
    // config.json in its working directory before the one beside it, so an
    // inherited directory holding some other config.json would take over.
    // Standard error goes nowhere, so the core can never block on it.
    //
    // A program cannot be run while any process holds it open for writing.
    // One forked from this process (by any of its threads) while the core was
    // being written holds the copy until that child runs its own program,
    // which on a busy machine can be after this start: the kernel then
    // refuses with "text file busy". That passes in moments, so the start is
    // tried again a few times before it counts as failed.
    QProcess *process = nullptr;
    std::unique_ptr<CoreWatch> watch;
    bool started = false;
    for (int attempt = 0;; ++attempt) {
        process = new QProcess;
        process->setProgram(*coreFile);
        process->setArguments({QStringLiteral("run")});
        process->setWorkingDirectory(QFileInfo(*coreFile).absolutePath());
        process->setStandardErrorFile(QProcess::nullDevice());
        watch = std::make_unique<CoreWatch>(process);
        process->start(QIODevice::ReadOnly);
        started = co_await ChildProcess::awaitStarted(*process);
        if (!self || start <= m_stoppedThrough) {
            // The owner went away meanwhile, or a stop came while the core
            // started; so does this core.
            ProcessEnd::endAndDelete(process);
            co_return;
        }
        if (started || attempt == kBusyRetries || !heldForWriting(process->errorString()))
            break;
        watch.reset();
        delete process;
        co_await QCoro::sleepFor(kBusyWait * (1 << attempt));
        if (abandoned())
            co_return;
    }
    if (!started) {
        const QString reason = process->errorString();
        delete process;
        fail(QStringLiteral("cannot start %1: %2").arg(*coreFile, reason));
        co_return;
    }
    adopt(process);
    decide();
    log(QStringLiteral(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>process_ID: ") + QString::number(process->processId()));
    Q_EMIT coreStarted(process->processId(), *coreFile);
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
