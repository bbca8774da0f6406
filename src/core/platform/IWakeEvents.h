#pragma once

#include <QObject>

// The moments after which a running connection may no longer work: the
// machine woke from sleep, or the network's reachability changed (Wi-Fi to
// cable, another access point). Only the platform knows; the tunnel listens
// while a connection is up and checks it then. Watching costs nothing until
// start() is called, and nothing is polled.
class IWakeEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IWakeEvents() override = default;

    // Begins (or goes on) watching.
    virtual void start() = 0;
    // No more signals until the next start().
    virtual void stop() = 0;

Q_SIGNALS:
    void resumed();
    void reachabilityChanged();
};
