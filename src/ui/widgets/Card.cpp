#include "widgets/Card.h"

#include "widgets/Colors.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace Card {

namespace {

QLabel *passive(QLabel *label)
{
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// One line of card text in its own colour and font. Cards are made afresh
// whenever their lines change and restyled when the connection does, and a
// style sheet for each label (parsed and polished every time) made that slow. A plain label cannot
// simply take a palette instead: under a card's style sheet it paints with
// the sheet's colours. So the text is painted here.
class CardText : public QLabel
{
public:
    CardText(const QString &text, const QColor &color, int pixelSize, bool bold)
        : QLabel(text)
        , m_color(color)
    {
        QFont font = this->font();
        font.setPixelSize(pixelSize);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        setFont(font);
    }

    void restyle(const QColor &color, bool bold)
    {
        const QFont::Weight weight = bold ? QFont::Bold : QFont::Normal;
        if (font().weight() != weight) {
            QFont font = this->font();
            font.setWeight(weight);
            setFont(font);
        }
        if (m_color != color) {
            m_color = color;
            update();
        }
    }

    // The text as drawn: cut with "…" where the label is narrower than it.
    QString shownText() const
    {
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    }

    // A long text never widens its card: the label may shrink to the ellipsis.
    QSize minimumSizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_color);
        painter.setFont(font());
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
    }

private:
    QColor m_color;
};

} // namespace

namespace {

QString rule(const QString &selector, const QColor &background)
{
    return QStringLiteral("%1 { background-color: %2; border: none; border-radius: 10px; }")
               .arg(selector, Colors::css(background))
        + Colors::focusRule(selector);
}

} // namespace

void style(QPushButton *button, const QColor &background, bool raised)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoFillBackground(false);
    button->setStyleSheet(rule(QStringLiteral("QPushButton"), background));
    setRaised(button, raised);
}

QString sheetFor(const QString &objectName, const QList<QColor> &backgrounds)
{
    QString sheet;
    for (qsizetype i = 0; i < backgrounds.size(); ++i)
        sheet += rule(QStringLiteral("QPushButton#%1[look=\"%2\"]").arg(objectName).arg(i), backgrounds.at(i));
    return sheet;
}

void setLook(QPushButton *button, int look, bool raised)
{
    if (button->property("look") != look) {
        button->setProperty("look", look);
        // The sheet's rules are matched when a widget is polished.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
    if (isRaised(button) != raised)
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
    return passive(new CardText(text, color, pixelSize, bold));
}

void restyleText(QLabel *label, const QColor &color, bool bold)
{
    if (auto *text = dynamic_cast<CardText *>(label))
        text->restyle(color, bold);
}

QString shownText(const QLabel *label)
{
    if (auto *text = dynamic_cast<const CardText *>(label))
        return text->shownText();
    return label->text();
}

QLabel *image(const QPixmap &pixmap)
{
    // A label fills no background of its own: the card shows through.
    auto *label = passive(new QLabel);
    label->setPixmap(pixmap);
    return label;
}

} // namespace Card
