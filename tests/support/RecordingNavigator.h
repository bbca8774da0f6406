#pragma once

#include "platform/INavigator.h"

#include <QList>
#include <QPair>

// Records navigation requests in order. The current screen follows them
// (a back request leaves it as it was; set `current` to start elsewhere).
class RecordingNavigator final : public INavigator
{
public:
    enum class Kind { Push, Replace, ClearAndShow, Back };

    void push(Screen screen) override { record(Kind::Push, screen); }
    void replace(Screen screen) override { record(Kind::Replace, screen); }
    void clearAndShow(Screen screen) override { record(Kind::ClearAndShow, screen); }
    // Recorded with the screen Splash as a placeholder; answers backAnswer.
    bool back() override
    {
        calls.append({Kind::Back, Screen::Splash});
        return backAnswer;
    }

    std::optional<Screen> currentScreen() const override { return current; }

    // Forgets the requests and the screen they led to.
    void clear()
    {
        calls.clear();
        current.reset();
    }

    bool backAnswer = false;
    std::optional<Screen> current;

    QList<QPair<Kind, Screen>> calls;

private:
    void record(Kind kind, Screen screen)
    {
        calls.append({kind, screen});
        current = screen;
    }
};
