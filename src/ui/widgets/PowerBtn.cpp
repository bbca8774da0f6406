/*
 * Turns clicks into a call to the controller and repaints from the controller's state. The button
 * keeps no on/off flag of its own: a click calls pressBtn(), and stateChanged then refreshes the
 * accessible name and the picture. The controller is held by reference, so it must outlive the
 * button.
 */
#include "widgets/PowerBtn.h"

#include "home/MyHomePageState.h"
#include "widgets/Colors.h"

#include <QPainter>
#include <QPainterPath>

PowerButton::PowerButton(MyHomePageState &controller, QWidget *parent)
    : QAbstractButton(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("powerButton"));
    setCursor(Qt::PointingHandCursor);
    // Focus comes from the keyboard only, so the focus ring shows where Tab is.
    setFocusPolicy(Qt::TabFocus);
    const auto describe = [this] {
        // What pressing does, for screen readers.
        setAccessibleName(m_controller.isConnected() ? QStringLiteral("关闭加速") : QStringLiteral("开启加速"));
    };
    describe();
    connect(this, &QAbstractButton::clicked, this, [this] { m_controller.pressBtn(); });
    // describe is captured by copy because the local lambda is gone once the constructor returns.
    connect(&m_controller, &MyHomePageState::stateChanged, this, [this, describe] {
        describe();
        update();
    });
}

QSize PowerButton::sizeHint() const
{
    return {120, 120};
}

QColor PowerButton::ringColor() const
{
    return m_controller.isConnected() ? Colors::fromArgb(0x20000000) : Colors::fromArgb(0xff606060);
}

QColor PowerButton::discColor() const
{
    return m_controller.isConnected() ? Colors::gray() : Colors::fromArgb(0xFF9E9E9E);
}

void PowerButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    // The largest centred square, so the button stays round in a non-square widget: 200 by 120
    // gives side 120 at x 40.
    const QRectF outer((width() - side) / 2, (height() - side) / 2, side, side);

    painter.setPen(Qt::NoPen);
    painter.setBrush(ringColor());
    painter.drawEllipse(outer);
    const QRectF disc = outer.adjusted(side * 0.1, side * 0.1, -side * 0.1, -side * 0.1);
    painter.setBrush(discColor());
    painter.drawEllipse(disc);

    // The power symbol: an open arc and a bar through its gap.
    QPen pen(Qt::white, side * 0.06, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF arc = disc.adjusted(disc.width() * 0.3, disc.height() * 0.3, -disc.width() * 0.3,
                                     -disc.height() * 0.3);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. From 120° over
    // 300° the arc ends at 60°, leaving a 60° gap centred on the top for the bar.
    painter.drawArc(arc, 120 * 16, 300 * 16);
    const QPointF centre = arc.center();
    painter.drawLine(QPointF(centre.x(), arc.top() - arc.height() * 0.12), QPointF(centre.x(), centre.y()));

    if (hasFocus()) {
        painter.setPen(QPen(m_controller.isConnected() ? Colors::gray() : QColor(Qt::white), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 2-pixel pen, so the stroke stays inside the outer circle.
        painter.drawEllipse(outer.adjusted(1, 1, -1, -1));
    }
}
