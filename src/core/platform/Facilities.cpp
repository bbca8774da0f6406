/*
 * Routes process-wide toast and navigation calls through two pointers that start at do-nothing
 * objects. install() swaps a null argument for the matching do-nothing object, so toast() and
 * navigator() can dereference without a check.
 */
#include "platform/Facilities.h"

#include "platform/INavigator.h"
#include "platform/IToast.h"

namespace {

class NullToast final : public IToast
{
public:
    void showLoading(const QString &) override {}
    void dismiss() override {}
    void showInfo(const QString &) override {}
    void showSuccess(const QString &) override {}
    void showError(const QString &) override {}
};

class NullNavigator final : public INavigator
{
public:
    void push(Screen) override {}
    void replace(Screen) override {}
    void clearAndShow(Screen) override {}
    bool back() override { return false; }
};

NullToast s_nullToast;
NullNavigator s_nullNavigator;
IToast *s_toast = &s_nullToast;
INavigator *s_navigator = &s_nullNavigator;

} // namespace

namespace Facilities {

// Only the pointers are kept: the caller still owns both objects and must keep them alive until
// uninstall() or another install().
void install(IToast *toast, INavigator *navigator)
{
    s_toast = toast ? toast : &s_nullToast;
    s_navigator = navigator ? navigator : &s_nullNavigator;
}

void uninstall()
{
    install(nullptr, nullptr);
}

IToast &toast()
{
    return *s_toast;
}

INavigator &navigator()
{
    return *s_navigator;
}

} // namespace Facilities
