/*
 * Turns a looping 0-to-1 animation value into a ring of dots with a fading tail. Each value change
 * stores m_phase and requests a repaint, and paintEvent derives the leading dot from that phase
 * alone. The show and hide events start and stop the loop.
 */
#include "widgets/LoadingSpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr int kDots = 10;
}

LoadingSpinner::LoadingSpinner(QColor color, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_diameter(diameter)
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(diameter, diameter);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_phase = value.toReal();
        update();
    });
}

QSize LoadingSpinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void LoadingSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void LoadingSpinner::hideEvent(QHideEvent *event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

void LoadingSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);
    const qreal radius = m_diameter * 0.36;
    const qreal dot = m_diameter * 0.07;
    // Each dot leads for a tenth of the cycle: phase 0.37 gives dot 3. The modulo brings phase
    // 1.0, which would give 10, back to dot 0.
    const int head = static_cast<int>(m_phase * kDots) % kDots;
    for (int i = 0; i < kDots; ++i) {
        // The quarter turn taken off puts dot 0 at the top; y grows downwards, so higher indexes
        // run clockwise.
        const qreal angle = 2 * M_PI * i / kDots - M_PI / 2;
        const int behind = (head - i + kDots) % kDots; // 0 for the leading dot
        QColor color = m_color;
        // The leading dot is opaque, and the last one, 9 behind, keeps an alpha of 0.235.
        color.setAlphaF(1.0 - 0.85 * behind / kDots);
        painter.setBrush(color);
        const qreal size = dot * (1.0 - 0.4 * behind / kDots);
        painter.drawEllipse(centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius), size, size);
    }
}
