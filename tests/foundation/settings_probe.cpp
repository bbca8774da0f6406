// Test helper: one settings operation in a process of its own.
//   settings_probe SERVICE get KEY        prints "value:<text>" or "absent"
//   settings_probe SERVICE set KEY VALUE
//   settings_probe SERVICE remove-token
// Always prints "file:<preference file>" first.
#include "utils/SettingsStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 2;
    QTextStream out(stdout);
    out << "file:" << QSettings(QSettings::NativeFormat, QSettings::UserScope, "yundo", "yundo-vpn").fileName() << '\n';

    auto store = SettingsStore::createDefault(args[0]);
    const QString command = args[1];
    if (command == QLatin1String("get") && args.size() == 3) {
        const auto value = QCoro::waitFor(store->get(args[2]));
        out << (value ? QStringLiteral("value:") + *value : QStringLiteral("absent")) << '\n';
    } else if (command == QLatin1String("set") && args.size() == 4) {
        QCoro::waitFor(store->set(args[2], args[3]));
        const auto value = QCoro::waitFor(store->get(args[2]));
        out << (value ? QStringLiteral("value:") + *value : QStringLiteral("absent")) << '\n';
    } else if (command == QLatin1String("remove-token")) {
        QCoro::waitFor(store->remove(QStringLiteral("userToken")));
    } else {
        return 2;
    }
    return 0;
}
