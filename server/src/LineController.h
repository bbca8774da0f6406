#pragma once

#include "AccountStore.h"
#include "Envelope.h"

class LineStore;

// Lines: the list with its user counts, and a line's proxy-core configuration.
class LineController
{
public:
    explicit LineController(LineStore &lines) : m_lines(lines) {}

    Reply lines();
    Reply v2rayConfig(const AccountRecord &account, const QString &lineId, const QString &mode);

private:
    LineStore &m_lines;
};
