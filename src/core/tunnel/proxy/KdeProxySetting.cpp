#include "tunnel/proxy/KdeProxySetting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace {

using namespace std::chrono_literals;

const QByteArray kGroupHeader = QByteArrayLiteral("[Proxy Settings]");
const QString kProxyType = QStringLiteral("ProxyType");
const QString kSocksProxy = QStringLiteral("socksProxy");
// KProtocolManager's proxy types.
const QString kManualProxy = QStringLiteral("1");

std::chrono::milliseconds g_lockWait = 2s;

// A line without its '\n'; a CRLF line keeps its '\r' here, so what is left
// alone goes back as it came.
bool isGroupHeader(const QByteArray &line)
{
    return line.trimmed().startsWith('[');
}

// The key of an entry line, or nothing for comments, headers and blank lines.
std::optional<QByteArray> keyOf(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    const qsizetype equals = trimmed.indexOf('=');
    if (trimmed.isEmpty() || trimmed.startsWith('#') || isGroupHeader(trimmed) || equals <= 0)
        return std::nullopt;
    return trimmed.left(equals).trimmed();
}

QString valueOf(const QByteArray &line)
{
    return QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
}

// The lines of the group, as [first entry line, end): end is the next
// header or the end of the file. Nothing when the group is missing.
std::optional<std::pair<qsizetype, qsizetype>> groupRange(const QList<QByteArray> &lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() != kGroupHeader)
            continue;
        qsizetype end = i + 1;
        while (end < lines.size() && !isGroupHeader(lines[end]))
            ++end;
        return std::pair{i + 1, end};
    }
    return std::nullopt;
}

// "socks://127.0.0.1 10808" as KIO's settings module writes it, or
// "socks://127.0.0.1:10808" as KIO reads it too.
bool socksValuePointsAt(const QString &value, const QString &host, quint16 port)
{
    QString address = value.trimmed();
    if (address.startsWith(QStringLiteral("socks://")))
        address = address.mid(8);
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    const QString port10 = QString::number(port);
    return address == host + QLatin1Char(' ') + port10 || address == host + QLatin1Char(':') + port10;
}

QString systemError(const QString &what, const QString &path, const QString &error)
{
    return QStringLiteral("cannot %1 %2: %3").arg(what, path, error);
}

} // namespace

KdeProxySetting::KdeProxySetting()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    m_path = base + QStringLiteral("/kioslaverc");
}

KdeProxySetting::KdeProxySetting(QString path)
    : m_path(std::move(path))
{
}

QString KdeProxySetting::name() const
{
    return QStringLiteral("kioslaverc");
}

void KdeProxySetting::setLockWaitForTesting(std::chrono::milliseconds wait)
{
    g_lockWait = wait;
}

ProxySnapshot KdeProxySetting::valuesIn(const QByteArray &text, const QStringList &keys)
{
    ProxySnapshot values;
    for (const QString &key : keys)
        values.insert(key, std::nullopt);
    const QList<QByteArray> lines = text.split('\n');
    const auto range = groupRange(lines);
    if (!range)
        return values;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const auto key = keyOf(lines[i]);
        if (key && values.contains(QString::fromUtf8(*key)))
            values[QString::fromUtf8(*key)] = valueOf(lines[i]);
    }
    return values;
}

QByteArray KdeProxySetting::withValues(const QByteArray &text, const ProxySnapshot &values)
{
    QList<QByteArray> lines = text.isEmpty() ? QList<QByteArray>() : text.split('\n');
    // A last line without '\n' stays without one.
    const bool endedWithNewline = text.isEmpty() || text.endsWith('\n');
    if (endedWithNewline && !lines.isEmpty())
        lines.removeLast();
    auto range = groupRange(lines);
    if (!range) {
        // At the end, without a blank line before it: taking the group out
        // again then leaves the file exactly as it was.
        lines.append(kGroupHeader);
        range = std::pair{lines.size(), lines.size()};
    }
    auto [first, end] = *range;
    // New lines end as the group's header does.
    const QByteArray lineEnd = lines[first - 1].endsWith('\r') ? QByteArrayLiteral("\r") : QByteArray();
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const QByteArray key = value.key().toUtf8();
        const QByteArray entry = key + '=' + value.value().value_or(QString()).toUtf8();
        bool placed = false;
        for (qsizetype i = first; i < end;) {
            if (keyOf(lines[i]) != key) {
                ++i;
                continue;
            }
            if (value.value() && !placed) {
                if (valueOf(lines[i]) != *value.value())
                    lines[i] = entry + (lines[i].endsWith('\r') ? QByteArrayLiteral("\r") : QByteArray());
                ++i;
                placed = true;
            } else {
                lines.removeAt(i);
                --end;
            }
        }
        if (value.value() && !placed) {
            // After the group's last entry, before the blank line that
            // parts it from the next group.
            qsizetype at = end;
            while (at > first && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, entry + lineEnd);
            ++end;
        }
    }
    // KConfig writes no empty group: a header with nothing left under it
    // (the group added for our keys, once they are taken out) goes too.
    if (first == end)
        lines.remove(first - 1, 1);
    if (lines.isEmpty())
        return {};
    QByteArray out = lines.join('\n');
    if (endedWithNewline)
        out += '\n';
    return out;
}

ProxySnapshot KdeProxySetting::read()
{
    QFile file(m_path);
    return valuesIn(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), {kProxyType, kSocksProxy});
}

ProxySnapshot KdeProxySetting::pointingAt(const QString &host, quint16 port) const
{
    return {{kProxyType, kManualProxy},
            {kSocksProxy, QStringLiteral("socks://%1 %2").arg(host).arg(port)}};
}

bool KdeProxySetting::pointsAt(const QString &host, quint16 port)
{
    const ProxySnapshot now = read();
    return now.value(kProxyType) == kManualProxy && socksValuePointsAt(now.value(kSocksProxy).value_or(QString()), host, port);
}

Result<> KdeProxySetting::write(const ProxySnapshot &values)
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return Failure{QStringLiteral("cannot create the folder of %1").arg(m_path)};
    // KConfig's lock: a KDE program writing the file meanwhile would lose
    // our change or we its.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(int(g_lockWait.count())))
        return Failure{QStringLiteral("cannot lock %1: %2").arg(m_path).arg(lock.error() == QLockFile::LockFailedError
                                                                               ? QStringLiteral("held by another program")
                                                                               : QStringLiteral("cannot create the lock file"))};
    QFile current(m_path);
    QByteArray text;
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly))
            return Failure{systemError(QStringLiteral("read"), m_path, current.errorString())};
        text = current.readAll();
        current.close();
    }
    const QByteArray bytes = withValues(text, values);
    if (bytes != text) {
        // Replaced in one step, as KConfig does: a reader never sees half a file.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return Failure{systemError(QStringLiteral("write"), m_path, file.errorString())};
    }
    lock.unlock();

    QDBusMessage reparse = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                                      QStringLiteral("reparseSlaveConfiguration"));
    reparse << QString();
    if (!QDBusConnection::sessionBus().send(reparse))
        qDebug().noquote() << QStringLiteral("[DesktopProxy] 无法通知正在运行的 KDE 程序重新读取代理设置");
    return {};
}
