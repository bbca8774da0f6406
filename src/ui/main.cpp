#include "BuildConfig.h"
#include "ClientRun.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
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
    options.process(app);

    return runClient(app, {.openAdmin = options.isSet(admin), .onWindow = {}});
}
