#pragma once

#include "platform/ILoginItem.h"

#include <QStringList>

// The login item as a switch in memory; setEnabled can be made to fail.
class RecordingLoginItem final : public ILoginItem
{
public:
    bool isEnabled() const override { return enabled; }
    Result<> setEnabled(bool on) override
    {
        calls << (on ? QStringLiteral("on") : QStringLiteral("off"));
        if (refuse)
            return Failure{QStringLiteral("refused")};
        enabled = on;
        return {};
    }
    bool startedAtLogin() const override { return atLogin; }
    void forgetStartedAtLogin() override { atLogin = false; }

    bool enabled = false;
    bool refuse = false;
    bool atLogin = false;
    QStringList calls;
};
