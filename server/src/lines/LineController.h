#pragma once

#include "accounts/AccountStore.h"
#include "http/Envelope.h"

class LineStore;
class NodeStore;

// Lines: the list with the accounts online on each, as the line servers
// report them, and a line's proxy-core configuration with the account's own
// credentials.
class LineController
{
public:
    LineController(LineStore &lines, NodeStore &nodes) : m_lines(lines), m_nodes(nodes) {}

    Reply lines();
    Reply v2rayConfig(const AccountRecord &account, const QString &lineId, const QString &mode);

private:
    LineStore &m_lines;
    NodeStore &m_nodes;
};
