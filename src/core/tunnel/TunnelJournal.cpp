/*
 * Stores one TunnelRecord as a JSON file and reads it back only when its required fields and
 * recorded values pass their checks. The plain write, read and remove functions work in the
 * calling thread. writeInOrder, removeForInOrder and settled instead post to the event queue of a
 * single worker thread, so a later request sees what an earlier one left on disk. That order holds
 * only among queued operations: a direct call does not wait for them.
 */
#include "tunnel/TunnelJournal.h"

#include "base/AppPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QPromise>
#include <QThread>

#include <memory>
#include <type_traits>

namespace {

const QString kFileName = QStringLiteral("tunnel.json");
constexpr qsizetype kMaxSize = 64 * 1024; // a record is a few hundred bytes

} // namespace

namespace TunnelJournal {

QString stateDirectory()
{
    return AppPaths::stateDirectory();
}

QString path()
{
    return stateDirectory() + QLatin1Char('/') + kFileName;
}

QByteArray encode(const TunnelRecord &record)
{
    QJsonObject object;
    object[QStringLiteral("services")] = QJsonArray::fromStringList(record.services);
    object[QStringLiteral("host")] = record.host;
    object[QStringLiteral("port")] = record.port;
    object[QStringLiteral("corePid")] = record.corePid;
    object[QStringLiteral("coreExecutable")] = record.coreExecutable;
    // Left out when empty: a record without it is one an older client wrote.
    if (!record.previous.isEmpty()) {
        QJsonObject previous;
        for (auto value = record.previous.cbegin(); value != record.previous.cend(); ++value)
            previous[value.key()] = value.value() ? QJsonValue(*value.value()) : QJsonValue(QJsonValue::Null);
        object[QStringLiteral("previous")] = previous;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// All or nothing: one bad field refuses the whole record, so a caller never works from a
// half-filled one. Unknown keys are ignored.
std::optional<TunnelRecord> decode(const QByteArray &bytes)
{
    if (bytes.size() > kMaxSize)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue services = object.value(QStringLiteral("services"));
    const QJsonValue host = object.value(QStringLiteral("host"));
    const QJsonValue port = object.value(QStringLiteral("port"));
    const QJsonValue pid = object.value(QStringLiteral("corePid"));
    const QJsonValue executable = object.value(QStringLiteral("coreExecutable"));
    // A missing key yields an undefined value, which fails these type tests just like a value of
    // the wrong type.
    if (!services.isArray() || !host.isString() || !port.isDouble() || !pid.isDouble() || !executable.isString())
        return std::nullopt;

    TunnelRecord record;
    // An empty array passes: a tunnel first writes its record when the core starts, before any
    // service is listed.
    for (const QJsonValue &service : services.toArray()) {
        if (!service.isString() || service.toString().isEmpty())
            return std::nullopt;
        record.services << service.toString();
    }
    // Numbers that are not whole, or out of range, are no record of ours.
    const double portValue = port.toDouble();
    const double pidValue = pid.toDouble();
    // The cast drops the fraction, so 10808.5 becomes 10808, differs and is refused. Port 0, the
    // default of a TunnelRecord, can be encoded but is refused here, while a process id of 0 is
    // accepted below.
    if (portValue != static_cast<int>(portValue) || portValue < 1 || portValue > 65535)
        return std::nullopt;
    if (pidValue != static_cast<double>(static_cast<qint64>(pidValue)) || pidValue < 0 || pidValue > 0x3fffffff)
        return std::nullopt;
    record.host = host.toString();
    record.port = static_cast<int>(portValue);
    record.corePid = static_cast<qint64>(pidValue);
    record.coreExecutable = executable.toString();
    // Each recorded key has its text, or null for a key left at its default.
    const QJsonValue previous = object.value(QStringLiteral("previous"));
    // An absent key passes and turns into an empty object, leaving record.previous empty. An
    // explicit null for the whole key is refused.
    if (!previous.isUndefined() && !previous.isObject())
        return std::nullopt;
    const QJsonObject previousValues = previous.toObject();
    for (auto value = previousValues.constBegin(); value != previousValues.constEnd(); ++value) {
        if (value.key().isEmpty() || !(value->isString() || value->isNull()))
            return std::nullopt;
        record.previous.insert(value.key(), value->isString() ? std::optional(value->toString()) : std::nullopt);
    }
    return record;
}

Result<> write(const TunnelRecord &record)
{
    if (Result<> prepared = AppPaths::preparePrivateDirectory(stateDirectory()); !prepared)
        return prepared;
    // The bytes go to a temporary file that takes the journal's place only in commit(). Any return
    // before that leaves the earlier record as it was.
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("cannot write %1: %2").arg(path(), file.errorString())};
    // Owner only before any content goes in.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = encode(record);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Failure{QStringLiteral("cannot write %1: %2").arg(path(), file.errorString())};
    return {};
}

BasicResult<TunnelRecord, ReadError> read()
{
    using Failed = BasicFailure<ReadError>;
    QFile file(path());
    if (!file.exists())
        return Failed{{ReadError::Kind::NoRecord, {}}};
    if (!file.open(QIODevice::ReadOnly))
        return Failed{{ReadError::Kind::Unreadable, file.errorString()}};
    // One byte past the limit is requested so that an oversized file arrives as 65537 bytes and
    // decode() refuses it, instead of being cut to 65536 and parsed.
    const QByteArray bytes = file.read(kMaxSize + 1);
    if (auto record = decode(bytes))
        return std::move(*record);
    return Failed{{ReadError::Kind::Unreadable, QStringLiteral("not a tunnel record")}};
}

void remove()
{
    QFile::remove(path());
}

void removeFor(qint64 corePid)
{
    const auto current = read();
    // With core 100 closed and core 200 already recorded, 200 differs from 100 and the file stays.
    // A file that exists but cannot be read names no core and is removed.
    if (current ? current->corePid != corePid : current.error().kind == ReadError::Kind::NoRecord)
        return;
    remove();
}

namespace {

// One thread whose event queue runs the operations in the order they were
// asked for. Futures come from promises, so no waiting on one can run its
// operation early in the waiting thread. The thread lives as long as the
// process: the last removal may be asked for during shutdown.
class JournalThread
{
public:
    static JournalThread &instance()
    {
        // Deliberately never deleted: destroying a QThread that is still running aborts the
        // process.
        static JournalThread *const journal = new JournalThread;
        return *journal;
    }

    template <typename Operation>
    auto run(Operation operation)
    {
        using Value = decltype(operation());
        // QPromise cannot be copied, so the queued lambda shares ownership of it and keeps it
        // alive until the operation has run, even if the caller drops the future.
        auto promise = std::make_shared<QPromise<Value>>();
        QFuture<Value> future = promise->future();
        promise->start();
        // m_worker lives in m_thread, so the lambda runs there. A failed write still finishes its
        // future, with the failure as its result.
        QMetaObject::invokeMethod(&m_worker, [promise, operation = std::move(operation)] {
            if constexpr (std::is_void_v<Value>)
                operation();
            else
                promise->addResult(operation());
            promise->finish();
        }, Qt::QueuedConnection);
        return future;
    }

private:
    JournalThread()
    {
        m_thread.setObjectName(QStringLiteral("tunnel journal"));
        m_worker.moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject m_worker;
};

} // namespace

QFuture<Result<>> writeInOrder(const TunnelRecord &record)
{
    // The record is captured by copy, because the tunnel goes on changing its own: each queued
    // write stores the state at the time of the call.
    return JournalThread::instance().run([record] { return write(record); });
}

QFuture<void> removeForInOrder(qint64 corePid)
{
    return JournalThread::instance().run([corePid] { removeFor(corePid); });
}

QFuture<void> settled()
{
    // An empty operation takes its place at the end of the queue, so its future finishes after
    // those ahead of it and does not wait for later ones.
    return JournalThread::instance().run([] {});
}

} // namespace TunnelJournal
