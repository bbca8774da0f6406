/*
 * Supplies the macOS side of the login item: where the LaunchAgent lives, what it contains, and
 * whether it is there.
 */
#include "utils/LoginItem.h"

#include <QDir>
#include <QFile>

namespace {

// Serves as both the file name and the agent's Label, so the two stay in step.
const QString kLabel = QStringLiteral("com.yundovpn.client");

// Without this, an ampersand or angle bracket in the program's path would make the plist malformed
// XML.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString LoginItem::entryPath()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + kLabel + QStringLiteral(".plist");
}

// The three values go in through a single arg() call, which substitutes them in one pass, so a
// path that itself contains %3 is not expanded again.
QByteArray LoginItem::entryText(const QString &program)
{
    // launchd reads the agents of this folder when the user logs in.
    const QString text = QStringLiteral(
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n"
                             "<dict>\n"
                             "  <key>Label</key>\n"
                             "  <string>%1</string>\n"
                             "  <key>ProgramArguments</key>\n"
                             "  <array>\n"
                             "    <string>%2</string>\n"
                             "    <string>%3</string>\n"
                             "  </array>\n"
                             "  <key>RunAtLoad</key>\n"
                             "  <true/>\n"
                             "  <key>ProcessType</key>\n"
                             "  <string>Interactive</string>\n"
                             "</dict>\n"
                             "</plist>\n")
                             .arg(kLabel, xmlEscaped(program), kAutostartOption);
    return text.toUtf8();
}

bool LoginItem::isEnabled() const
{
    // Presence alone decides, matching setEnabled(), which deletes the file to switch off.
    return QFile::exists(entryPath());
}
