#include "platform/WakeEvents.h"

#import <AppKit/AppKit.h>

#include <QMetaObject>
#include <QPointer>

bool WakeEvents::watchSleep()
{
    // The workspace posts this on the main thread once the machine has woken.
    QPointer<WakeEvents> self(this);
    id observer = [[[NSWorkspace sharedWorkspace] notificationCenter]
        addObserverForName:NSWorkspaceDidWakeNotification
                    object:nil
                     queue:[NSOperationQueue mainQueue]
                usingBlock:^(NSNotification *) {
                    if (self)
                        QMetaObject::invokeMethod(self, "onPrepareForSleep", Qt::QueuedConnection, Q_ARG(bool, false));
                }];
    m_wakeObserver = [observer retain];
    return true;
}

void WakeEvents::unwatchSleep()
{
    if (!m_wakeObserver)
        return;
    id observer = static_cast<id>(m_wakeObserver);
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer];
    [observer release];
    m_wakeObserver = nullptr;
}
