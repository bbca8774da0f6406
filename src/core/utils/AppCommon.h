#pragma once

#include "utils/EventBus.h"
#include "utils/global_config.h"

#include <QString>
#include <QCoroTask>

#include <functional>
#include <optional>

struct BaseResponse;
class INavigator;
class IToast;

// Static helpers shared by every screen: settings, events and the common
// check of backend replies.
class AppCommon
{
public:
    // The stored text, or nullopt when the key is absent (never an empty text
    // for an absent key).
    static QCoro::Task<std::optional<QString>> getStorage(QString key);
    // Updates the in-memory view at once and persists afterwards; callers
    // usually do not wait.
    static QCoro::Task<> setStorage(QString key, QString value);
    // Removes the login token, and nothing else.
    static QCoro::Task<> removeStorage();

    template <typename Event>
    static void eventFire(const Event &event)
    {
        GlobalConfig::eventBus().fire(event);
    }

    template <typename Event>
    [[nodiscard]] static EventSubscription eventRegister(QObject *owner,
                                                        std::function<void(const Event &)> handler)
    {
        return GlobalConfig::eventBus().subscribe<Event>(owner, std::move(handler));
    }

    // Runs the action on 200; sends the user to the login screen when the login
    // has expired (401, 440) unless it is showing already; shows the message
    // otherwise. A call the user abandoned is not reported.
    static void dealRes(const BaseResponse &res, IToast &toast, INavigator &navigator,
                        const std::function<void()> &action);
};
