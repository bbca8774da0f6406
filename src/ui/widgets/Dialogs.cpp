/*
 * Shows questions and notices as coroutines that complete with the user's answer. confirm() and
 * warning() fill a QDialog from makeDialog(), whose buttons end it through done(), and the local
 * openAndWait() picks up that code from the finished signal. alert() and actionSheet() instead
 * create overlays inside the window, which report through finish(). In both cases the widgets are
 * built before the first wait, and the result code is translated afterwards.
 */
#include "widgets/Dialogs.h"

#include "widgets/ActionSheet.h"
#include "base/AssetBundle.h"
#include "widgets/Colors.h"
#include "widgets/ModalOverlay.h"
#include "widgets/Icons.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kOk = QStringLiteral("确定");
const QString kCancel = QStringLiteral("取消");

QDialog *makeDialog(QWidget *window, const QString &objectName, const QString &title)
{
    auto *dialog = new QDialog(window);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // Blocks input to the parent window only, not to unrelated windows of the application.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(280);
    dialog->setStyleSheet(QStringLiteral(
        "QDialog { background: white; }"
        "QLabel { color: #1a1a1a; font-size: 15px; }"
        "QLabel#dialogTitle { font-size: 17px; font-weight: bold; }"
        "QPushButton { min-width: 72px; padding: 7px 14px; border-radius: 6px; font-size: 14px;"
        "  background: #eeeeee; color: #1a1a1a; border: none; }"
        "QPushButton#dialogOkButton { background: #fbd033; color: #2d2d2d; font-weight: bold; }")
        + Colors::focusRule(QStringLiteral("QPushButton")));
    return dialog;
}

QPushButton *addButton(QDialog *dialog, QHBoxLayout *row, const QString &objectName, const QString &text, int code)
{
    auto *button = new QPushButton(text, dialog);
    button->setObjectName(objectName);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press one of them. With this off, no button becomes the default by itself.
    button->setAutoDefault(false);
    // done() hides the dialog and emits finished(code), which is what resumes openAndWait().
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
    row->addWidget(button);
    return button;
}

// Opens the dialog without blocking and completes with its result code.
QCoro::Task<int> openAndWait(QDialog *dialog)
{
    // The dialog is a child of the window and can be destroyed along with it, so after the wait it
    // is touched only through this guard.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    // open() returns at once and a press needs the event loop, so the wait is in place before an
    // answer can arrive.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // Deletion is deferred because the coroutine may resume from within the dialog's own finished
    // signal.
    if (guard)
        guard->deleteLater();
    co_return result;
}

// A dialog drawn inside the window over a dimmed backdrop: an image, a title
// and one button. A click on the backdrop dismisses it.
class AlertDialog final : public ModalOverlay
{
public:
    // alert() recognises the button by this value alone, so it has to differ from kDismissed.
    static constexpr int kPressed = 1;

    AlertDialog(QWidget *anchor, const QString &image, const QString &title, const QString &button)
        : ModalOverlay(anchor)
    {
        setObjectName(QStringLiteral("alertDialog"));
        QWidget *card = panel();
        card->setObjectName(QStringLiteral("alertDialogPanel"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral(
            "#alertDialogPanel { background: white; border-radius: 14px; }"
            "QLabel#dialogTitle { color: #1a1a1a; font-size: 17px; font-weight: bold; }"
            "QPushButton { min-width: 96px; padding: 8px 14px; border-radius: 6px; font-size: 14px;"
            "  background: #fbd033; color: #2d2d2d; font-weight: bold; border: none; }")
            + Colors::focusRule(QStringLiteral("QPushButton")));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(28, 22, 28, 18);
        layout->setSpacing(14);
        auto *picture = new QLabel(card);
        picture->setObjectName(QStringLiteral("dialogImage"));
        // Fits the picture into 64 by 64 without distortion: one of 128 by 96 becomes 64 by 48.
        picture->setPixmap(Icons::pixmap(AssetBundle::path(image)).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture);
        auto *titleLabel = new QLabel(title, card);
        titleLabel->setObjectName(QStringLiteral("dialogTitle"));
        titleLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(titleLabel);
        auto *ok = new QPushButton(button, card);
        ok->setObjectName(QStringLiteral("dialogOkButton"));
        ok->setCursor(Qt::PointingHandCursor);
        connect(ok, &QPushButton::clicked, this, [this] { finish(kPressed); });
        // The alignment keeps the button at its own width; without it the layout would stretch it
        // across the card.
        layout->addWidget(ok, 0, Qt::AlignHCenter);
    }

protected:
    void placePanel() override
    {
        // The size has to be settled before centring. In an 800 by 600 window, a card of 280 by
        // 200 goes to (260, 200).
        panel()->adjustSize();
        panel()->move((width() - panel()->width()) / 2, (height() - panel()->height()) / 2);
    }
};

} // namespace

// The window is not owned. It is held in a QPointer, which turns null if the window is destroyed
// first.
Dialogs::Dialogs(QWidget *window)
    : m_window(window)
{
}

// The parameters are references, which the coroutine does not copy, so they are read into the
// labels before the first co_await. Using them after it could reach strings the caller has already
// released.
QCoro::Task<bool> Dialogs::confirm(const QString &title, const QString &message)
{
    QDialog *dialog = makeDialog(m_window, QStringLiteral("confirmDialog"), title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 18, 22, 16);
    layout->setSpacing(14);
    auto *titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(titleLabel);
    auto *messageLabel = new QLabel(message, dialog);
    messageLabel->setObjectName(QStringLiteral("dialogMessage"));
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    auto *row = new QHBoxLayout;
    // The leading stretch pushes both buttons to the right, cancel before OK.
    row->addStretch();
    addButton(dialog, row, QStringLiteral("dialogCancelButton"), kCancel, QDialog::Rejected);
    addButton(dialog, row, QStringLiteral("dialogOkButton"), kOk, QDialog::Accepted);
    layout->addLayout(row);

    const int result = co_await openAndWait(dialog);
    // Escape and closing the dialog reject it, so they give false just like the cancel button.
    co_return result == QDialog::Accepted;
}

QCoro::Task<> Dialogs::warning(const QString &message)
{
    QDialog *dialog = makeDialog(m_window, QStringLiteral("warningDialog"), QStringLiteral("提示"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(14);
    auto *image = new QLabel(dialog);
    image->setObjectName(QStringLiteral("dialogImage"));
    image->setPixmap(Icons::pixmap(AssetBundle::path(QStringLiteral("assets/imgs/dialog/warning.png")))
                         .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    auto *messageLabel = new QLabel(message, dialog);
    messageLabel->setObjectName(QStringLiteral("dialogMessage"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    layout->addWidget(messageLabel);
    auto *row = new QHBoxLayout;
    // Stretches on both sides centre the single button.
    row->addStretch();
    addButton(dialog, row, QStringLiteral("dialogOkButton"), kOk, QDialog::Accepted);
    row->addStretch();
    layout->addLayout(row);

    // The code is ignored: the OK button and Escape both merely end the notice.
    co_await openAndWait(dialog);
}

QCoro::Task<std::optional<int>> Dialogs::actionSheet(const QString &title, const QStringList &entries,
                                                     const QString &cancel)
{
    // The sheet takes what it needs from the reference parameters here, before anything suspends.
    // It deletes itself once answered, so it is not freed here.
    auto *sheet = new ActionSheet(m_window, title, entries, cancel);
    co_return co_await sheet->ask();
}

QCoro::Task<bool> Dialogs::alert(const QString &image, const QString &title, const QString &button)
{
    auto *dialog = new AlertDialog(m_window, image, title, button);
    // This is the overlay's openAndWait(), not the function above for QDialog. co_await binds
    // tighter than ==, so the awaited code is compared, and a dismissal gives false.
    co_return co_await dialog->openAndWait() == AlertDialog::kPressed;
}
