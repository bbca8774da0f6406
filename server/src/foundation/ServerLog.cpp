#include "foundation/ServerLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace ServerLog {

namespace {

// Gathered lines beyond this are written at once, whatever the loop is doing.
constexpr qsizetype kMaxGathered = 64 * 1024;

struct Sink {
    QMutex mutex;
    QFile file; // closed: standard error
    qint64 written = 0; // bytes in the file, counted here rather than asked of the system per line
    qint64 maxBytes = 0;
    int keep = 0;
    QByteArray gathered;
    bool flushPosted = false; // a flush is on its way to the event loop
    qint64 stampSecond = -1;
    QByteArray stamp; // the local time of stampSecond, as lines start with it
    bool installed = false;
};

// Never destroyed: threads and static destructors may log until the process ends.
Sink &sink()
{
    static Sink *const created = new Sink;
    return *created;
}

void writeAll(int descriptor, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a log that cannot be written is no reason to stop serving
        }
        data += written;
        size -= written;
    }
}

void rotate(Sink &s)
{
    const QString name = s.file.fileName();
    s.file.close();
    QFile::remove(name + QLatin1Char('.') + QString::number(s.keep));
    for (int i = s.keep - 1; i >= 1; --i)
        QFile::rename(name + QLatin1Char('.') + QString::number(i), name + QLatin1Char('.') + QString::number(i + 1));
    if (s.keep > 0)
        QFile::rename(name, name + QStringLiteral(".1"));
    else
        QFile::remove(name);
    s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    s.written = 0;
}

// Under the sink's mutex. A file is rotated between lines, never inside one,
// so that no file grows past its size by more than one line.
void writeGathered(Sink &s)
{
    const QByteArray &lines = s.gathered;
    if (lines.isEmpty())
        return;
    if (!s.file.isOpen()) {
        writeAll(STDERR_FILENO, lines.constData(), lines.size());
    } else {
        qsizetype at = 0;
        while (at < lines.size()) {
            qsizetype end = at;
            while (end < lines.size()) {
                const qsizetype next = lines.indexOf('\n', end) + 1; // every line ends with one
                if (s.maxBytes > 0 && s.written + (next - at) > s.maxBytes && (s.written > 0 || end > at))
                    break;
                end = next;
            }
            if (end == at) {
                rotate(s);
                continue;
            }
            writeAll(s.file.handle(), lines.constData() + at, end - at);
            s.written += end - at;
            at = end;
        }
    }
    s.gathered.resize(0); // keeps its capacity for the next lines
}

void postedFlush()
{
    Sink &s = sink();
    const QMutexLocker lock(&s.mutex);
    s.flushPosted = false;
    writeGathered(s);
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    Sink &s = sink();
    bool post = false;
    {
        const QMutexLocker lock(&s.mutex);
        if (second != s.stampSecond) {
            // Local time once a second: every conversion reads the zone file's status again.
            s.stampSecond = second;
            s.stamp = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")).toUtf8();
        }
        s.gathered += s.stamp;
        s.gathered += text;
        s.gathered += '\n';
        const bool routine = type == QtInfoMsg || type == QtDebugMsg;
        if (!routine || s.gathered.size() >= kMaxGathered || !QCoreApplication::instance())
            writeGathered(s);
        else if (!s.flushPosted)
            post = s.flushPosted = true;
    }
    // Lines no reply is waiting for still go out on the loop's next turn.
    if (post)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &postedFlush, Qt::QueuedConnection);
}

} // namespace

Result<void> writeTo(const QString &file, qint64 maxBytes, int keep)
{
    Sink &s = sink();
    const QMutexLocker lock(&s.mutex);
    writeGathered(s);
    s.file.close();
    s.maxBytes = maxBytes;
    s.keep = keep;
    if (!file.isEmpty()) {
        s.file.setFileName(file);
        if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return failure(s.file.errorString());
        s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        s.written = s.file.size();
    }
    if (!s.installed) {
        s.installed = true;
        // The time is the handler's own (see handle()).
        qSetMessagePattern(QStringLiteral("%{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"));
        qInstallMessageHandler(handle);
        // An application that ends in order leaves nothing unwritten.
        qAddPostRoutine(flush);
        std::atexit(flush);
    }
    return {};
}

void flush()
{
    Sink &s = sink();
    const QMutexLocker lock(&s.mutex);
    writeGathered(s);
}

} // namespace ServerLog
