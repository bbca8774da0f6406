#include "widgets/Card.h"

#include "widgets/Colors.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>

namespace Card {

namespace {

QLabel *passive(QLabel *label)
{
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

void style(QPushButton *button, const QColor &background, bool raised)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoFillBackground(false);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 10px; }"
                                         "QPushButton:focus { border: 2px solid %2; }")
                              .arg(Colors::css(background), Colors::css(Colors::yellow().darker(140))));
    setRaised(button, raised);
}

void setRaised(QWidget *card, bool raised)
{
    if (!raised) {
        card->setGraphicsEffect(nullptr);
        return;
    }
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 80));
    card->setGraphicsEffect(shadow);
}

bool isRaised(const QWidget *card)
{
    return card->graphicsEffect() != nullptr;
}

QLabel *text(const QString &text, const QColor &color, int pixelSize, bool bold)
{
    auto *label = passive(new QLabel(text));
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                             .arg(Colors::css(color))
                             .arg(pixelSize)
                             .arg(bold ? 700 : 400));
    return label;
}

QLabel *image(const QPixmap &pixmap)
{
    auto *label = passive(new QLabel);
    label->setPixmap(pixmap);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

} // namespace Card
