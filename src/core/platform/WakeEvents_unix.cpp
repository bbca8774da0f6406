/*
 * Subscribes to logind's sleep signal on the system bus and routes it to onPrepareForSleep(), with
 * both functions naming the same signal and slot.
 */
#include "platform/WakeEvents.h"

#include <QDBusConnection>
#include <QDebug>

namespace {

// Only logind's own signal counts: the bus checks the sender against the
// owner of this name.
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

} // namespace

bool WakeEvents::watchSleep()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qDebug().noquote() << QStringLiteral("[WakeEvents] 无法连接系统总线，无法获知睡眠恢复");
        return false;
    }
    // The slot is looked up by its text signature, so renaming it or changing its parameter still
    // compiles but makes this return false.
    return bus.connect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this, SLOT(onPrepareForSleep(bool)));
}

void WakeEvents::unwatchSleep()
{
    // These arguments must match those given to connect(), or the subscription stays.
    QDBusConnection::systemBus().disconnect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this,
                                            SLOT(onPrepareForSleep(bool)));
}
