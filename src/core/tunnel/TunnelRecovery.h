#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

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

// coreDirectory: where this client runs its core; a recorded process is
// ended only when it still runs the core executable from there.
QCoro::Task<Outcome> run(IToast &toast, QString coreDirectory);

} // namespace TunnelRecovery
