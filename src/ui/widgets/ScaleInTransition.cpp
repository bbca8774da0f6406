/*
 * Covers the host with two still pictures and drives one scale value from 0 to 1, repainting at
 * each step.
 */
#include "widgets/ScaleInTransition.h"

#include <QPainter>
#include <QVariantAnimation>

ScaleInTransition::ScaleInTransition(QWidget *host, QPixmap leaving, QPixmap arriving)
    : QWidget(host)
    , m_leaving(std::move(leaving))
    , m_arriving(std::move(arriving))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("scaleInTransition"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taken once, so a host resized during the transition does not resize this widget.
    setGeometry(host->rect());
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kDurationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toReal();
        update();
    });
    // Deletion waits for the event loop because the animation, a child of this widget, is still
    // emitting.
    connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    show();
    raise();
    m_animation->start();
}

void ScaleInTransition::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_leaving.isNull())
        painter.drawPixmap(rect(), m_leaving);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the centre: in a 400 by 300 widget at scale 0.5, the corner (0, 0) lands on
    // (100, 75).
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    painter.drawPixmap(rect(), m_arriving);
}
