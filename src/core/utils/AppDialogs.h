#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class IDialogs;

// The two shared dialogs every screen uses (AppCommon.confirm and
// AppCommon.dialogWarning), over the dialog facility. Callers usually start
// them without waiting; the action runs after the answer.
namespace AppDialogs {

// Title "提示", the message, buttons "取消" then "确定"; the action runs only
// after "确定", once the dialog has closed.
QCoro::Task<> confirm(IDialogs &dialogs, QString message, std::function<void()> action);

// The warning image, "请先断开连接！" and one button "确定"; the action runs
// when it is pressed.
QCoro::Task<> dialogWarning(IDialogs &dialogs, std::function<void()> action);

} // namespace AppDialogs
