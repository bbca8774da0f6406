#pragma once

#include "platform/IWakeEvents.h"

// The platform's wake and network events. Resume from sleep: logind's
// PrepareForSleep(false) on the system bus on Linux (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS, as for every D-Bus client), the workspace's
// did-wake notification on macOS. Network changes: QNetworkInformation's
// reachability and transport medium. Nothing is connected or loaded before
// the first start().
class WakeEvents final : public IWakeEvents
{
    Q_OBJECT

public:
    explicit WakeEvents(QObject *parent = nullptr);
    ~WakeEvents() override;

    void start() override;
    void stop() override;

    // Whether resume from sleep is being watched (the system bus answered).
    bool watchesSleep() const { return m_sleepWatched; }

private Q_SLOTS:
    // logind: true before the machine sleeps, false once it has woken.
    void onPrepareForSleep(bool sleeping);

private:
    // Per platform (WakeEvents_unix.cpp, WakeEvents_mac.mm).
    bool watchSleep();
    void unwatchSleep();
    void watchNetwork();
    void unwatchNetwork();

    bool m_active = false;
    bool m_sleepWatched = false;
    bool m_networkWatched = false;
    void *m_wakeObserver = nullptr; // macOS: the notification centre's observer
};
