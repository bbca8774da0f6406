/*
 * Edits one group of an INI-like file as a list of lines, so that whatever it does not understand
 * is carried through. The static functions valuesIn() and withValues() work on text alone; read()
 * and write() add the file access around them. In a snapshot, a key without a value stands for an
 * entry absent from the file, and writing it back removes the entry.
 */
#include "utils/KdeProxySetting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kGroupHeader = QStringLiteral("[Proxy Settings]");
const QString kProxyType = QStringLiteral("ProxyType");
const QString kSocksProxy = QStringLiteral("socksProxy");
// KProtocolManager's proxy types.
const QString kManualProxy = QStringLiteral("1");

bool isGroupHeader(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char('['));
}

// The key of an entry line, or nothing for comments, headers and blank lines.
std::optional<QString> keyOf(const QString &line)
{
    const QString trimmed = line.trimmed();
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || isGroupHeader(trimmed) || equals <= 0)
        return std::nullopt;
    return trimmed.left(equals).trimmed();
}

QString valueOf(const QString &line)
{
    // Cuts at the first equals sign, so any later ones stay in the value: a=b=c gives b=c.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

// The lines of the group, as [first entry line, end): end is the next
// header or the end of the file. Nothing when the group is missing.
std::optional<std::pair<qsizetype, qsizetype>> groupRange(const QStringList &lines)
{
    // For the lines [A], x=1, [Proxy Settings], ProxyType=1, a blank and [B], the result is 3 and
    // 5. The header always sits just before the first index, which withValues() relies on when it
    // removes the group.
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

} // namespace

KdeProxySetting::KdeProxySetting()
{
    // A relative path counts as unset, as the XDG base directory specification asks.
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

ProxySnapshot KdeProxySetting::valuesIn(const QString &text, const QStringList &keys)
{
    ProxySnapshot values;
    // Every requested key gets an entry up front, so a missing one is reported as having no value.
    // The loop below also uses these entries to skip keys nobody asked for.
    for (const QString &key : keys)
        values.insert(key, std::nullopt);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto range = groupRange(lines);
    if (!range)
        return values;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const auto key = keyOf(lines[i]);
        if (key && values.contains(*key))
            values[*key] = valueOf(lines[i]);
    }
    return values;
}

QString KdeProxySetting::withValues(const QString &text, const ProxySnapshot &values)
{
    QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    // Splitting "a\n" yields "a" and an empty string. That last piece is dropped because the final
    // join adds the newline back; otherwise each write would grow the file by a blank line.
    const bool endedWithNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    if (endedWithNewline && !lines.isEmpty())
        lines.removeLast();
    auto range = groupRange(lines);
    if (!range) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(kGroupHeader);
        // An empty range right after the new header, so each value takes the insertion path below.
        range = std::pair{lines.size(), lines.size()};
    }
    auto [first, end] = *range;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const QString entry = value.key() + QLatin1Char('=') + value.value().value_or(QString());
        bool placed = false;
        for (qsizetype i = first; i < end;) {
            // The first line with this key is replaced in place, and later duplicates are removed,
            // since the last one would win on reading. With no value to write, all of them go.
            // After a removal the index stays put because the next line has moved into it, and the
            // end moves down by one.
            if (keyOf(lines[i]) != value.key()) {
                ++i;
                continue;
            }
            if (value.value() && !placed) {
                lines[i++] = entry;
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
            lines.insert(at, entry);
            ++end;
        }
    }
    // KConfig writes no empty group.
    bool empty = true;
    // Comment lines count as content, so a group that still holds one is kept.
    for (qsizetype i = first; i < end && empty; ++i)
        empty = lines[i].trimmed().isEmpty();
    if (empty) {
        // Starts at the header and takes the blank lines above it too. With [A], x=1, a blank and
        // the now empty group header, first and end are 4, from goes from 3 to 2, and two lines
        // are removed, leaving [A] and x=1.
        qsizetype from = first - 1;
        while (from > 0 && lines[from - 1].trimmed().isEmpty())
            --from;
        lines.remove(from, end - from);
    }
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

ProxySnapshot KdeProxySetting::read()
{
    QFile file(m_path);
    // A file that is missing or cannot be opened reads as empty text, so both keys come back
    // without a value.
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return valuesIn(text, {kProxyType, kSocksProxy});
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
    QFile current(m_path);
    QString text;
    // An existing file that cannot be read must stop the write here: going on with empty text
    // would replace all the user's other settings with this one group.
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("cannot read %1: %2").arg(m_path, current.errorString())};
        text = QString::fromUtf8(current.readAll());
        current.close();
    }
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return Failure{QStringLiteral("cannot create the folder of %1").arg(m_path)};
    // Replaced in one step, as KConfig does: a reader never sees half a file.
    QSaveFile file(m_path);
    const QByteArray bytes = withValues(text, values).toUtf8();
    // Until commit() succeeds the old file stays in place, so a failure at any of these steps
    // leaves it unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Failure{QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString())};

    QDBusMessage reparse = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                                      QStringLiteral("reparseSlaveConfiguration"));
    reparse << QString();
    // Only logged, because the setting is already saved and programs started later will read it.
    if (!QDBusConnection::sessionBus().send(reparse))
        qDebug().noquote() << QStringLiteral("[DesktopProxy] 无法通知正在运行的 KDE 程序重新读取代理设置");
    return {};
}
