/*
 * Turns sleep and network notifications into resumed() and reachabilityChanged(). The sleep
 * subscription, once made, lasts until destruction and is gated by m_active, while the network
 * connections are made in start() and dropped in stop(). Separate flags record which are in place,
 * so repeated starts add no duplicates.
 */
#include "platform/WakeEvents.h"

#include <QDebug>
#include <QNetworkInformation>

WakeEvents::WakeEvents(QObject *parent)
    : IWakeEvents(parent)
{
}

WakeEvents::~WakeEvents()
{
    if (m_sleepWatched)
        unwatchSleep();
    unwatchNetwork();
}

void WakeEvents::start()
{
    if (m_active)
        return;
    m_active = true;
    // A failed subscription leaves the flag false, so the first start() after a stop() tries
    // again.
    if (!m_sleepWatched) {
        m_sleepWatched = watchSleep();
        if (m_sleepWatched)
            qDebug().noquote() << QStringLiteral("[WakeEvents] 已开始监听系统睡眠恢复");
    }
    watchNetwork();
}

void WakeEvents::stop()
{
    // The subscriptions stay (they cost nothing while idle); what arrives
    // meanwhile is dropped.
    m_active = false;
    unwatchNetwork();
}

void WakeEvents::onPrepareForSleep(bool sleeping)
{
    // The signal arrives twice per sleep, with true before and false after; only the second one
    // counts.
    if (!m_active || sleeping)
        return;
    qDebug().noquote() << QStringLiteral("[WakeEvents] 系统已从睡眠中恢复");
    Q_EMIT resumed();
}

void WakeEvents::watchNetwork()
{
    // A second set of connections would emit every change twice.
    if (m_networkWatched)
        return;
    // The platform's own backend first; any that reports reachability else.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qDebug().noquote() << QStringLiteral("[WakeEvents] 无法获知网络变化");
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return;
    m_networkWatched = true;
    connect(information, &QNetworkInformation::reachabilityChanged, this, [this](auto reachability) {
        qDebug().noquote() << QStringLiteral("[WakeEvents] 网络可达性已变化：") + QString::number(int(reachability));
        Q_EMIT reachabilityChanged();
    });
    // A move from Wi-Fi to cable can leave the reachability value unchanged, so the medium is
    // watched too and reported through the same signal.
    connect(information, &QNetworkInformation::transportMediumChanged, this, [this](auto medium) {
        qDebug().noquote() << QStringLiteral("[WakeEvents] 网络连接方式已变化：") + QString::number(int(medium));
        Q_EMIT reachabilityChanged();
    });
}

void WakeEvents::unwatchNetwork()
{
    if (!m_networkWatched)
        return;
    m_networkWatched = false;
    // Removes both lambda connections, since this object is their context. The instance can
    // already be gone at application shutdown.
    if (QNetworkInformation *information = QNetworkInformation::instance())
        information->disconnect(this);
}
