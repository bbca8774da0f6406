/*
 * Reads the command line and hands the application to runClient(), whose result is the exit code.
 */
#include "BuildConfig.h"
#include "ClientRun.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Set before the options are processed, because --version prints this value.
    QApplication::setApplicationVersion(BuildConfig::kAppVersion);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("云豆VPN desktop client"));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption admin(QStringLiteral("admin"),
                                   QStringLiteral("Open the administrator console over the home screen once the "
                                                  "splash screen is done (after signing in, when nobody is "
                                                  "signed in yet)."));
    options.addOption(admin);
    const QCommandLineOption autostart(QStringLiteral("autostart"),
                                       QStringLiteral("Started with the desktop session (\"开机自动启动\"): wait in "
                                                      "the tray with the window hidden, and switch acceleration on "
                                                      "again when the last session ended with it on."));
    options.addOption(autostart);
    // Ends the program itself after --help, --version or an unknown option, so the client starts
    // only with options that were understood. The isSet() calls below depend on this having run.
    options.process(app);

    return runClient(app, {.openAdmin = options.isSet(admin), .startedAtLogin = options.isSet(autostart), .onWindow = {}});
}
