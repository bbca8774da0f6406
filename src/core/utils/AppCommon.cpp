#include "utils/AppCommon.h"

#include "platform/INavigator.h"
#include "platform/IToast.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"
#include "utils/http/base_res.h"

QCoro::Task<std::optional<QString>> AppCommon::getStorage(QString key)
{
    co_return co_await SettingsStore::instance().get(std::move(key));
}

QCoro::Task<> AppCommon::setStorage(QString key, QString value)
{
    co_await SettingsStore::instance().set(std::move(key), std::move(value));
}

QCoro::Task<> AppCommon::removeStorage()
{
    co_await SettingsStore::instance().remove(StorageKeys::kUserToken);
}

void AppCommon::dealRes(const BaseResponse &res, IToast &toast, INavigator &navigator,
                        const std::function<void()> &action)
{
    // The user stopped waiting for this call: nothing to report.
    if (res.isAbandoned())
        return;
    switch (res.code()) {
    case BaseResponse::kSuccess:
        action();
        return;
    case BaseResponse::kUnauthorized:
    case BaseResponse::kLoginExpired:
        // Several calls may meet the same expired login; the first one
        // leads to the login screen, the others find it there.
        if (navigator.currentScreen() == Screen::Login)
            return;
        toast.showInfo(QStringLiteral("用户信息已过期，请重新登录！"));
        removeStorage(); // not awaited: navigation does not wait for the removal
        navigator.replace(Screen::Login);
        return;
    case BaseResponse::kMessage:
        toast.showInfo(res.text());
        return;
    default:
        toast.showError(res.text());
        return;
    }
}
