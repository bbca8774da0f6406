#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

class QFile;

// Files replaced whole: written beside their target and renamed over it once
// complete. Readers see the old file or the new one, never a part, and a file
// that a running program executes is never written into (Linux refuses that
// with ETXTBSY). Until the rename a failure leaves the target untouched and
// no partial file behind. Nothing is synced to disk: these are for working
// copies that are written anew when lost, where a sync costs more than the
// copy.
namespace AtomicFile {

// The target replaced by these bytes.
Result<> write(const QString &target, const QByteArray &bytes);

// The target replaced by a copy of a file opened for reading and not read
// from yet, never held in memory whole: the kernel copies where it can,
// otherwise fixed chunks. The file may have been opened on another thread.
Result<> copy(const QString &target, QFile &source);

} // namespace AtomicFile
