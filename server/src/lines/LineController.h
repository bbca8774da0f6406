#pragma once

#include "accounts/AccountStore.h"
#include "http/Envelope.h"

class Clock;
class LineStore;
class NodeStore;

// Lines: the list with the accounts online on each, as the line servers
// report them, and a line's proxy-core configuration with the account's own
// credentials.
class LineController
{
public:
    LineController(LineStore &lines, NodeStore &nodes, const Clock &clock)
        : m_lines(lines), m_nodes(nodes), m_clock(clock)
    {
    }

    Reply lines();
    Reply v2rayConfig(const AccountRecord &account, const QString &lineId, const QString &mode);

private:
    // The time as the clock given tells it, in seconds since the epoch.
    qint64 now() const;

    LineStore &m_lines;
    NodeStore &m_nodes;
    const Clock &m_clock;
};
