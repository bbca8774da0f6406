/*
 * Builds a sheet of buttons inside the overlay's panel and turns the press into an optional index.
 * Each button passes a number to finish(): an entry its position, the cancel button kDismissed.
 * That number comes back from openAndWait() in ask(). placePanel() sets the resting position,
 * which opened() then reads as the end of the slide, so the panel must be placed before the
 * animation starts.
 */
#include "widgets/ActionSheet.h"

#include "widgets/Colors.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

ActionSheet::ActionSheet(QWidget *host, const QString &title, const QStringList &entries, const QString &cancel)
    : ModalOverlay(host)
    , m_slide(new QPropertyAnimation(panel(), "pos", this))
{
    setObjectName(QStringLiteral("actionSheet"));
    QWidget *sheet = panel();
    sheet->setObjectName(QStringLiteral("actionSheetPanel"));
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setStyleSheet(QStringLiteral(
        "#actionSheetPanel { background: #f4f4f4; border-top-left-radius: 12px; border-top-right-radius: 12px; }"
        "QPushButton { background: white; border: none; border-radius: 8px; padding: 12px; font-size: 16px; color: #1a1a1a; }"
        "QPushButton:hover { background: #fff6d6; }"
        "QLabel { color: #777777; font-size: 13px; padding: 6px; }")
        + Colors::focusRule(QStringLiteral("QPushButton")));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(12, 10, 12, 16);
    layout->setSpacing(8);

    auto *titleLabel = new QLabel(title, sheet);
    titleLabel->setObjectName(QStringLiteral("actionSheetTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel);
    for (int i = 0; i < entries.size(); ++i) {
        auto *button = new QPushButton(entries.at(i), sheet);
        button->setObjectName(QStringLiteral("actionSheetEntry%1").arg(i));
        // The index is captured by value, so each button keeps its own number after the loop has
        // moved on.
        connect(button, &QPushButton::clicked, this, [this, i] { finish(i); });
        layout->addWidget(button);
    }
    auto *cancelButton = new QPushButton(cancel, sheet);
    cancelButton->setObjectName(QStringLiteral("actionSheetCancel"));
    cancelButton->setStyleSheet(QStringLiteral("font-weight: bold;"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { finish(kDismissed); });
    layout->addSpacing(4);
    layout->addWidget(cancelButton);
}

QCoro::Task<std::optional<int>> ActionSheet::ask()
{
    const int index = co_await openAndWait();
    // Index 0 is a real choice, so only negative numbers count as cancelled.
    if (index < 0)
        co_return std::nullopt;
    co_return index;
}

void ActionSheet::placePanel()
{
    // A slide still running would keep writing "pos" and undo the move below.
    m_slide->stop();
    // The width comes first because adjustSize() works out the height within it. In a window 800
    // high, a panel 300 high then lands at y = 500.
    panel()->setFixedWidth(width());
    panel()->adjustSize();
    panel()->move(0, height() - panel()->height());
}

void ActionSheet::opened()
{
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_slide->setStartValue(QPoint(0, height()));
    m_slide->setEndValue(panel()->pos());
    m_slide->start();
}
