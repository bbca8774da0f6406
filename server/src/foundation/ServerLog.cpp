#include "foundation/ServerLog.h"

#include <QFile>
#include <QMutex>

namespace ServerLog {

namespace {

struct Sink {
    QMutex mutex;
    QFile file;
    qint64 maxBytes = 0;
    int keep = 0;
};

Sink *sink = nullptr;

void rotate()
{
    const QString name = sink->file.fileName();
    sink->file.close();
    QFile::remove(name + QLatin1Char('.') + QString::number(sink->keep));
    for (int i = sink->keep - 1; i >= 1; --i)
        QFile::rename(name + QLatin1Char('.') + QString::number(i), name + QLatin1Char('.') + QString::number(i + 1));
    if (sink->keep > 0)
        QFile::rename(name, name + QStringLiteral(".1"));
    else
        QFile::remove(name);
    sink->file.open(QIODevice::WriteOnly | QIODevice::Append);
    sink->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8() + '\n';
    QMutexLocker lock(&sink->mutex);
    if (sink->file.size() + line.size() > sink->maxBytes && sink->file.size() > 0)
        rotate();
    sink->file.write(line);
    sink->file.flush();
}

} // namespace

Result<void> writeTo(const QString &file, qint64 maxBytes, int keep)
{
    auto *created = new Sink;
    created->file.setFileName(file);
    created->maxBytes = maxBytes;
    created->keep = keep;
    if (!created->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString error = created->file.errorString();
        delete created;
        return failure(error);
    }
    created->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sink = created; // lives as long as the process writes its log
    qInstallMessageHandler(write);
    return {};
}

} // namespace ServerLog
