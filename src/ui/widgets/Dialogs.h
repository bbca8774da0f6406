#pragma once

#include "platform/IDialogs.h"

#include <QPointer>

class QDialog;
class QWidget;

// Dialogs over the main window: window-modal QDialogs opened with open() and
// awaited through their finished signal, so the event loop keeps running;
// the action sheet is drawn inside the window.
//
// Object names for tests: "confirmDialog", "warningDialog" with buttons
// "dialogCancelButton" and "dialogOkButton"; "alertDialog" (drawn inside the
// window, dismissed by a click beside it) with "dialogTitle" and
// "dialogOkButton"; "actionSheet" with
// "actionSheetEntry<i>" and "actionSheetCancel".
class Dialogs final : public IDialogs
{
public:
    explicit Dialogs(QWidget *window);

    QCoro::Task<bool> confirm(const QString &title, const QString &message) override;
    QCoro::Task<> warning(const QString &message) override;
    QCoro::Task<bool> alert(const QString &image, const QString &title, const QString &button) override;
    QCoro::Task<std::optional<int>> actionSheet(const QString &title, const QStringList &entries,
                                                const QString &cancel) override;

private:
    QPointer<QWidget> m_window;
};
