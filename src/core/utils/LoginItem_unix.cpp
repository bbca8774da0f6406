#include "utils/LoginItem.h"

#include <QFile>
#include <QStandardPaths>

namespace {

// One argument of an Exec line: quoted, with the characters the
// specification reserves inside quotes escaped, then the value's own
// escaping of backslashes; a literal percent sign is doubled.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString LoginItem::entryPath()
{
    // $XDG_CONFIG_HOME, or ~/.config when it is unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/yundo-vpn.desktop");
}

QByteArray LoginItem::entryText(const QString &program)
{
    // A line break in the path would end the Exec line early.
    QString safeProgram = program;
    safeProgram.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=云豆VPN\n"
                                        "Comment=开机自动启动云豆VPN\n"
                                        "Exec=%1 %2\n"
                                        "Icon=yundo-vpn\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(safeProgram), kAutostartOption);
    return text.toUtf8();
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The desktop's own settings may keep the entry and switch it off.
    const QByteArray text = file.readAll();
    return !text.contains("\nHidden=true") && !text.contains("\nX-GNOME-Autostart-enabled=false");
}
