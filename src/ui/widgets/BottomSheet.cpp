/*
 * Wraps a given widget in a panel that rises from the bottom of the window, with a handle and
 * close button above it. present() creates the sheet and waits in openAndWait() until it closes.
 * placePanel() fixes the panel's size and resting place, with panelHeight() limiting the height,
 * and opened() animates from beneath the window to that place, so placement has to come first.
 */
#include "widgets/BottomSheet.h"

#include "widgets/Colors.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A sheet leaves this much of the window above it, so it reads as a sheet.
constexpr int kTopGap = 64;

} // namespace

BottomSheet::BottomSheet(QWidget *anchor, QWidget *content)
    : ModalOverlay(anchor)
    , m_content(content)
    , m_slide(new QPropertyAnimation(panel(), "pos", this))
{
    setObjectName(QStringLiteral("bottomSheet"));
    QWidget *sheet = panel();
    sheet->setObjectName(QStringLiteral("bottomSheetPanel"));
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setStyleSheet(QStringLiteral(
        "#bottomSheetPanel { background: white; border-top-left-radius: 16px; border-top-right-radius: 16px; }"
        "#bottomSheetHandle { background: #d9d9d9; border-radius: 2px; }"
        "#bottomSheetClose { border: none; background: transparent; color: #999999; font-size: 18px; }")
        + Colors::focusRule(QStringLiteral("#bottomSheetClose")));

    auto *handle = new QWidget(sheet);
    handle->setObjectName(QStringLiteral("bottomSheetHandle"));
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setFixedSize(36, 4);
    auto *close = new QPushButton(QStringLiteral("✕"), sheet);
    close->setObjectName(QStringLiteral("bottomSheetClose"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setCursor(Qt::PointingHandCursor);
    close->setFixedSize(32, 32);
    connect(close, &QPushButton::clicked, this, [this] { finish(kDismissed); });

    auto *top = new QHBoxLayout;
    top->setContentsMargins(12, 6, 8, 0);
    // Matches the width of the close button on the other side, so the two stretches leave the
    // handle close to the middle.
    top->addSpacing(32);
    top->addStretch();
    top->addWidget(handle, 0, Qt::AlignTop | Qt::AlignHCenter);
    top->addStretch();
    top->addWidget(close, 0, Qt::AlignTop);

    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    // From here the content belongs to the panel and is destroyed with it, so m_content must not
    // be used beyond the sheet's life.
    content->setParent(sheet);
    layout->addWidget(content);

    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
}

QCoro::Task<> BottomSheet::present(QWidget *anchor, QWidget *content)
{
    auto *sheet = new BottomSheet(anchor, content);
    // Closing deletes the content, so neither pointer is used after this wait.
    co_await sheet->openAndWait();
}

BottomSheet *BottomSheet::openIn(QWidget *widget)
{
    // Searches only the host's direct children, not deeper ones, and gives null when no sheet is
    // among them.
    return hostFor(widget)->findChild<BottomSheet *>(QString(), Qt::FindDirectChildrenOnly);
}

int BottomSheet::panelHeight() const
{
    // In a window 800 high, content asking for 900 gets 736 and content asking for 300 gets 300. A
    // window lower than the gap gives 0, not a negative height.
    return qMin(panel()->sizeHint().height(), qMax(0, height() - kTopGap));
}

void BottomSheet::placePanel()
{
    // Stops a running slide first, since its next step would overwrite the position set here.
    m_slide->stop();
    panel()->setFixedWidth(width());
    panel()->setFixedHeight(panelHeight());
    panel()->move(0, height() - panel()->height());
}

void BottomSheet::opened()
{
    m_slide->setStartValue(QPoint(0, height()));
    m_slide->setEndValue(panel()->pos());
    m_slide->start();
}
