/*
 * Both coroutines await the answer before running the action and skip an empty one; message and
 * action are by-value copies that outlive the caller.
 */
#include "utils/AppDialogs.h"

#include "platform/IDialogs.h"

namespace AppDialogs {

QCoro::Task<> confirm(IDialogs &dialogs, QString message, std::function<void()> action)
{
    const bool confirmed = co_await dialogs.confirm(QStringLiteral("提示"), message);
    if (confirmed && action)
        action();
}

QCoro::Task<> dialogWarning(IDialogs &dialogs, std::function<void()> action)
{
    co_await dialogs.warning(QStringLiteral("请先断开连接！"));
    if (action)
        action();
}

} // namespace AppDialogs
