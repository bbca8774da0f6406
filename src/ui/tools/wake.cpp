// Development tool: plays logind on the bus named by DBUS_SYSTEM_BUS_ADDRESS
// (a private dbus-daemon; the real system bus keeps the name for logind) and
// announces a sleep and a wake, as PrepareForSleep(true) and (false).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "yundo-wake: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "yundo-wake: org.freedesktop.login1 is taken (the real logind?): %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        bus.send(signal);
    }
    bus.interface()->call(QStringLiteral("GetId")); // both signals are on the bus once this returns
    std::printf("yundo-wake: PrepareForSleep(true), PrepareForSleep(false) sent\n");
    return 0;
}
