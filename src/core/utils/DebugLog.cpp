/*
 * Masks each Qt log message, appends it to a rotating file with a time stamp and level letter,
 * then passes the masked text to the handler that was there before. install opens the file before
 * taking over the handler, uninstall gives the handler back before closing it, and one mutex
 * guards the file.
 */
#include "utils/DebugLog.h"

#include "base/AppPaths.h"
#include "utils/LogRedaction.h"
#include "utils/RotatingLogFile.h"

#include <QDateTime>
#include <QMutex>

#include <memory>

namespace {

QMutex &guard()
{
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<RotatingLogFile> &logFile()
{
    static std::unique_ptr<RotatingLogFile> file;
    return file;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString masked = LogRedaction::apply(message);
    {
        // Released before the previous handler runs, so a slow handler, or one that logs, does not
        // hold up the file.
        const QMutexLocker lock(&guard());
        if (logFile()) {
            const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            logFile()->append(stamp.toUtf8() + ' ' + levelLetter(type) + ' ' + masked.toUtf8());
        }
    }
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, masked);
}

} // namespace

namespace DebugLog {

Result<> install(const QString &directory)
{
    Result<> prepared = AppPaths::preparePrivateDirectory(directory);
    {
        const QMutexLocker lock(&guard());
        if (prepared)
            logFile() = std::make_unique<RotatingLogFile>(directory + QLatin1Char('/') + kFileName);
        else
            logFile().reset();
    }
    // Installed even when the directory could not be prepared: messages then skip the file but
    // still reach the previous handler masked.
    QtMessageHandler previous = qInstallMessageHandler(handle);
    // A second install keeps the handler that was there before the first.
    if (previous != handle)
        previousHandler() = previous;
    return prepared;
}

void uninstall()
{
    // Null, as when install never ran, gives Qt back its default handler.
    qInstallMessageHandler(previousHandler());
    previousHandler() = nullptr;
    const QMutexLocker lock(&guard());
    logFile().reset();
}

} // namespace DebugLog
