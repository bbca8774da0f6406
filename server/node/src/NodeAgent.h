#pragma once

#include "BackendClient.h"
#include "CoreApi.h"
#include "NodeOptions.h"
#include "NodeState.h"

#include <QCoroTask>

// The agent's rounds: bring the core's users in step with the backend's list,
// read the traffic the core counted, and report it. The core keeps running
// throughout; only its user lists change.
class NodeAgent
{
public:
    explicit NodeAgent(NodeOptions options);

    // Reads the state folder; fails on a folder it cannot use.
    Result<void> open();
    // Rounds for ever, one per interval, backing off while the backend is away.
    QCoro::Task<void> run();
    // One round; true when the backend answered every call.
    QCoro::Task<bool> round();

private:
    void applyChanges(const UserChanges &changes);
    void addToCore(const AllowedUser &user);
    void removeFromCore(const QString &id);
    void rebuildCore();
    void readTraffic();
    QCoro::Task<bool> report();
    void noteCoreFailure(const QString &what, const QString &error);

    NodeOptions m_options;
    NodeState m_state;
    CoreApi m_core;
    BackendClient m_backend;
    bool m_haveFullList = false; // a full list came from the backend since start
    bool m_coreInStep = false;   // the core holds the state's users
    int m_online = 0;
};
