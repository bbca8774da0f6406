/*
 * Scrolls a line of text between two fixed icons. A timer that runs only between the show and hide
 * events advances m_offset, and paintEvent draws the text shifted left by it.
 */
#include "widgets/NoticeBar.h"

#include "widgets/Icons.h"

#include <QPainter>

#include <cmath>

namespace {

const QColor kBackground(0xFF, 0xF8, 0xE1);
const QColor kForeground(0xE6, 0x51, 0x00);
constexpr int kIconSide = 18;
constexpr int kGap = 48; // between the end of the text and its next start
constexpr auto kStep = std::chrono::milliseconds(33);
constexpr qreal kPixelsPerStep = 1.2;

} // namespace

NoticeBar::NoticeBar(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_icon(Icons::tinted(Icons::kWarning, kForeground, {kIconSide, kIconSide}))
    , m_arrow(Icons::tinted(Icons::kChevronRight, kForeground, {kIconSide, kIconSide}))
{
    setObjectName(QStringLiteral("noticeBar"));
    // The text is painted rather than held in a label, so a screen reader needs it as the
    // accessible name.
    setAccessibleName(text);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    m_step.setInterval(kStep);
    connect(&m_step, &QTimer::timeout, this, [this] {
        const int span = fontMetrics().horizontalAdvance(m_text) + kGap;
        // Wrapping at one span keeps the motion seamless: for a 200-pixel text the span is 248,
        // and 247.2 + 1.2 becomes 0.4.
        m_offset = std::fmod(m_offset + kPixelsPerStep, qreal(span));
        update();
    });
}

QSize NoticeBar::sizeHint() const
{
    return {240, 36};
}

void NoticeBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_step.start();
}

void NoticeBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The offset is kept, so the text resumes where it stopped.
    m_step.stop();
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const int margin = 12;
    const int iconTop = (height() - kIconSide) / 2;
    painter.drawPixmap(margin, iconTop, m_icon);
    painter.drawPixmap(width() - margin - kIconSide, iconTop, m_arrow);

    const QRect lane(margin + kIconSide + 8, 0, width() - 2 * (margin + kIconSide + 8), height());
    // Keeps the moving text off the icons; at width 240 the lane runs 164 pixels from x = 38.
    painter.setClipRect(lane);
    painter.setPen(kForeground);
    const int span = fontMetrics().horizontalAdvance(m_text) + kGap;
    // Two copies one span apart, so the text wraps round without a gap.
    for (int copy = 0; copy < 2; ++copy) {
        // With span 248 and offset 100, the copies start 100 pixels left and 148 pixels right of
        // the lane's edge.
        const QRectF at(lane.left() - m_offset + copy * span, lane.top(), span, lane.height());
        painter.drawText(at, Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
}
