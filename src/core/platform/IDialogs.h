#pragma once

#include <QString>
#include <QStringList>
#include <QCoroTask>

#include <optional>

// Modal dialogs and the bottom action sheet. Each completes when the user
// has answered; none blocks the event loop while it is open.
class IDialogs
{
public:
    virtual ~IDialogs() = default;

    // Title, message, buttons "取消" and "确定"; true when "确定" was pressed.
    virtual QCoro::Task<bool> confirm(const QString &title, const QString &message) = 0;
    // The warning image, the message and one button "确定".
    virtual QCoro::Task<> warning(const QString &message) = 0;
    // The image (an asset path), the title and one button. True when the
    // button was pressed; false when a click outside dismissed the dialog.
    virtual QCoro::Task<bool> alert(const QString &image, const QString &title, const QString &button) = 0;
    // A sheet from the bottom with the entries and a cancel button; the index
    // of the chosen entry, or nullopt when cancelled.
    virtual QCoro::Task<std::optional<int>> actionSheet(const QString &title, const QStringList &entries,
                                                        const QString &cancel) = 0;
};
