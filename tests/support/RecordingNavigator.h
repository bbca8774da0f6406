#pragma once

#include "platform/INavigator.h"

#include <QList>
#include <QPair>

// Records navigation requests in order.
class RecordingNavigator final : public INavigator
{
public:
    enum class Kind { Push, Replace, ClearAndShow, Back };

    void push(Screen screen) override { calls.append({Kind::Push, screen}); }
    void replace(Screen screen) override { calls.append({Kind::Replace, screen}); }
    void clearAndShow(Screen screen) override { calls.append({Kind::ClearAndShow, screen}); }
    // Recorded with the screen Splash as a placeholder; answers backAnswer.
    bool back() override
    {
        calls.append({Kind::Back, Screen::Splash});
        return backAnswer;
    }

    bool backAnswer = false;

    QList<QPair<Kind, Screen>> calls;
};
