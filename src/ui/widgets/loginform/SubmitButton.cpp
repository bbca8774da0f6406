/*
 * Draws a push button that swaps its label for a turning arc while busy. setBusy starts or stops
 * an endless animation, each tick stores an angle and requests a repaint, and paintEvent reads
 * that angle.
 */
#include "widgets/loginform/SubmitButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVariantAnimation>

SubmitButton::SubmitButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , m_spin(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(38);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

void SubmitButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    setAttribute(Qt::WA_TransparentForMouseEvents, busy);
    if (busy)
        m_spin->start();
    else
        m_spin->stop();
    update();
}

void SubmitButton::paintEvent(QPaintEvent *event)
{
    if (!m_busy) {
        QPushButton::paintEvent(event);
        return;
    }
    // The button's frame without its label, then the arc in the middle.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    painter.setRenderHint(QPainter::Antialiasing);
    // Half the button's height but at least 8, so a 38 pixel button gets a 19 pixel arc.
    const int size = qMax(8, height() / 2);
    QRectF arc(0, 0, size, size);
    arc.moveCenter(QRectF(rect()).center());
    QPen pen(palette().color(QPalette::ButtonText), 2.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign turns
    // the arc clockwise: 90 degrees gives a start of -1440.
    painter.drawArc(arc, int(-m_angle * 16), 270 * 16);
}
