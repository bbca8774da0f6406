/*
 * Turns automatic start on or off by writing or deleting one file. The path and contents come from
 * the entryPath() and entryText() of the platform, so the logic here is the same everywhere.
 */
#include "utils/LoginItem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

LoginItem::LoginItem(bool startedAtLogin, QString program)
    : m_startedAtLogin(startedAtLogin)
    , m_program(std::move(program))
{
}

QString LoginItem::program() const
{
    return m_program.isEmpty() ? QCoreApplication::applicationFilePath() : m_program;
}

Result<> LoginItem::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        // An entry that is already gone counts as switched off.
        if (QFile::exists(path) && !QFile::remove(path))
            return Failure{QStringLiteral("cannot remove %1").arg(path)};
        qDebug().noquote() << QStringLiteral("[LoginItem] 已关闭开机自动启动：") + path;
        return {};
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Failure{QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath())};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    file.write(entryText(program()));
    // Also reports a failed write() above: QSaveFile remembers the error, and commit() then
    // refuses to replace the existing entry.
    if (!file.commit())
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    qDebug().noquote() << QStringLiteral("[LoginItem] 已开启开机自动启动：") + path;
    return {};
}
