/*
 * Runs keychain jobs as coroutines, one after another. Each operation copies its arguments, waits
 * for its turn in the queue, and holds that turn until it returns, so the next job starts only
 * when this one has finished. Failures carry an error number alone.
 */
#include "utils/KeychainSecretStore.h"

#include <QCoroSignal>
#include <QDebug>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs a prepared job to its end and reports its error code.
QCoro::Task<QKeychain::Error> runJob(QKeychain::Job *job)
{
    // By default a job deletes itself after finishing. Here the caller's unique_ptr owns it, and
    // the error and text are still read afterwards.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

// Only the failure kind: key names and values stay out of the log and out
// of the failure.
Failure unavailable(QKeychain::Error error)
{
    static bool warned = false;
    if (!warned) {
        warned = true;
        qWarning().noquote() << "secure store unavailable, keeping credentials in memory (error"
                             << static_cast<int>(error) << ")";
    }
    return Failure{QStringLiteral("secure store unavailable (error %1)").arg(static_cast<int>(error))};
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<Result<std::optional<QString>>> KeychainSecretStore::read(const QString &key)
{
    // The parameter is a reference, and the caller's string may be gone by the time this coroutine
    // resumes from the queue.
    const QString k = key;
    auto turn = co_await m_jobs.enter();
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(k);
    const auto error = co_await runJob(job.get());
    if (error == QKeychain::NoError)
        co_return std::optional<QString>(job->textData());
    // No entry is a normal answer: success with an empty optional, distinct from a store that
    // failed.
    if (error == QKeychain::EntryNotFound)
        co_return std::optional<QString>();
    co_return unavailable(error);
}

QCoro::Task<Result<>> KeychainSecretStore::write(const QString &key, const QString &value)
{
    const QString k = key;
    const QString v = value;
    auto turn = co_await m_jobs.enter();
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(k);
    job->setTextData(v);
    const auto error = co_await runJob(job.get());
    if (error != QKeychain::NoError)
        co_return unavailable(error);
    co_return Result<>();
}

QCoro::Task<Result<>> KeychainSecretStore::remove(const QString &key)
{
    const QString k = key;
    auto turn = co_await m_jobs.enter();
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(k);
    const auto error = co_await runJob(job.get());
    // Removing an entry that does not exist succeeds, so the call can be repeated.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        co_return unavailable(error);
    co_return Result<>();
}
