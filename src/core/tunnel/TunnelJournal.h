#pragma once

#include "base/Result.h"
#include "platform/ISystemProxy.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

// What the client has changed while connected: the network services it set
// (or is about to set) to the local proxy, the proxy's address, the core it
// started, and what a desktop's proxy setting held before (empty for
// services that are only switched off again). It lives in a file in the client's private state directory for
// as long as a connection is up, so the next start can undo what a killed or
// crashed client left behind.
struct TunnelRecord {
    QStringList services;
    QString host;
    int port = 0;
    qint64 corePid = 0;
    QString coreExecutable;
    ProxySnapshot previous;

    bool operator==(const TunnelRecord &) const = default;
};

namespace TunnelJournal {

// The client's private per-user state directory: $XDG_STATE_HOME/yundo-vpn
// (~/.local/state/yundo-vpn when unset) on Linux, Application Support on
// macOS. Created with mode 0700 where the platform has modes.
QString stateDirectory();
// The journal file in that directory.
QString path();

// Replaces the record atomically (mode 0600).
Result<> write(const TunnelRecord &record);

// Why read() has no record: none was left, or a file is there that is not
// one (the reason says why, for the log).
struct ReadError {
    enum class Kind { NoRecord, Unreadable };
    Kind kind = Kind::NoRecord;
    QString reason;
};
BasicResult<TunnelRecord, ReadError> read();

// Removes the record.
void remove();
// Removes the record only when it names the core with this process id: a
// later connection may have written its own record meanwhile.
void removeFor(qint64 corePid);

// Writing and removing on one worker thread, in the order asked for: a write
// waits for the disk (the record must survive a crash of the machine), the
// event loop does not. Each future finishes once its operation has run.
QFuture<Result<>> writeInOrder(const TunnelRecord &record);
QFuture<void> removeForInOrder(qint64 corePid);
// Finishes once every operation asked for before it has run.
QFuture<void> settled();

// The file format, kept apart for tests and fuzzing.
QByteArray encode(const TunnelRecord &record);
std::optional<TunnelRecord> decode(const QByteArray &bytes);

} // namespace TunnelJournal
