#pragma once

#include "platform/ISystemProxy.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

class IToast;

// Undoes what a client that ended without clearing up (killed, crashed, the
// power gone) left in place, as its tunnel journal records it. Runs once at
// start, before the home screen.
namespace TunnelRecovery {

struct Outcome {
    bool found = false;       // a record was left
    bool unreadable = false;  // ... and it could not be read: removed, not trusted
    QStringList cleared;      // services that still pointed at the local proxy, now off
    QStringList leftAlone;    // services the user has pointed elsewhere since
    bool coreStopped = false; // the recorded core still ran and was ended
};

// coreDirectories: where this client runs or ran its core; a recorded
// process is ended only when it still runs the core executable from one of
// them. The system
// proxy is the one this client sets (the platform's when none is given).
QCoro::Task<Outcome> run(IToast &toast, QStringList coreDirectories, std::unique_ptr<ISystemProxy> systemProxy = {});

} // namespace TunnelRecovery
