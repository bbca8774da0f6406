/*
 * Shows a sheet of choices that slides up from the bottom edge of its host and reports one answer.
 * It is built hidden, and open() shows it and starts the slide. Entry buttons, the cancel button,
 * a press beside the panel and the Escape or Back key all lead to answer(), which emits the result
 * and schedules the sheet's deletion. A caller must not keep using the pointer after that.
 */
#include "platform/ActionSheet.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

ActionSheet::ActionSheet(QWidget *host, const QString &title, const QStringList &entries, const QString &cancel)
    : QWidget(host)
    , m_panel(new QWidget(this))
    , m_slide(new QPropertyAnimation(m_panel, "pos", this))
{
    setObjectName(QStringLiteral("actionSheet"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(host->rect());

    m_panel->setObjectName(QStringLiteral("actionSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral(
        "#actionSheetPanel { background: #f4f4f4; border-top-left-radius: 12px; border-top-right-radius: 12px; }"
        "QPushButton { background: white; border: none; border-radius: 8px; padding: 12px; font-size: 16px; color: #1a1a1a; }"
        "QPushButton:hover { background: #fff6d6; }"
        "QLabel { color: #777777; font-size: 13px; padding: 6px; }"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(12, 10, 12, 16);
    layout->setSpacing(8);

    auto *titleLabel = new QLabel(title, m_panel);
    titleLabel->setObjectName(QStringLiteral("actionSheetTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel);
    for (int i = 0; i < entries.size(); ++i) {
        auto *button = new QPushButton(entries.at(i), m_panel);
        button->setObjectName(QStringLiteral("actionSheetEntry%1").arg(i));
        // Entry i answers with its own position, from 0; -1 stands for cancelling.
        connect(button, &QPushButton::clicked, this, [this, i] { answer(i); });
        layout->addWidget(button);
    }
    auto *cancelButton = new QPushButton(cancel, m_panel);
    cancelButton->setObjectName(QStringLiteral("actionSheetCancel"));
    cancelButton->setStyleSheet(QStringLiteral("font-weight: bold;"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { answer(-1); });
    layout->addSpacing(4);
    layout->addWidget(cancelButton);

    // The width is fixed first, so that adjustSize() finds the height for that width. The panel
    // then waits just below the visible area.
    m_panel->setFixedWidth(width());
    m_panel->adjustSize();
    m_panel->move(0, height());
    hide();
}

void ActionSheet::open()
{
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_slide->setStartValue(QPoint(0, height()));
    // In a sheet 800 high, a panel of 300 slides from y = 800 to y = 500.
    m_slide->setEndValue(QPoint(0, height() - m_panel->height()));
    m_slide->start();
}

void ActionSheet::answer(int index)
{
    // Deletion is deferred, so a second press or key can still arrive; the flag keeps it from
    // sending another answer.
    if (m_answered)
        return;
    m_answered = true;
    hide();
    emit answered(index);
    // Not a plain delete, since this often runs inside the clicked signal of one of the sheet's
    // own buttons.
    deleteLater();
}

void ActionSheet::mousePressEvent(QMouseEvent *event)
{
    // A press on a bare part of the panel is passed up to the sheet as well, so the position
    // decides whether it cancels.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        answer(-1);
}

void ActionSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back)
        answer(-1);
    else
        QWidget::keyPressEvent(event);
}

bool ActionSheet::event(QEvent *event)
{
    // Escape belongs to the sheet while it is open, not to the window's back shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Back) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // keyPressEvent() then turns into a cancel.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ActionSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black at 110 of 255 dims the host; the panel is a child and is painted on top, undimmed.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}
