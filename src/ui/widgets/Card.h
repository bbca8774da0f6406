#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Pieces of the pressable cards of the line panels and screens. A card is a
// QPushButton holding labels that let presses through to it, so that the
// whole card is one control for the mouse, the keyboard and screen readers.
namespace Card {

// Draws the button as a rounded card of this colour, flat or raised.
void style(QPushButton *button, const QColor &background, bool raised);
// Cards that change colour often share one sheet, set on their container:
// a rule for each look (its index in backgrounds) of the buttons with this
// object name. setLook() then picks one without a sheet of the card's own.
QString sheetFor(const QString &objectName, const QList<QColor> &backgrounds);
void setLook(QPushButton *button, int look, bool raised);
// Raises any card (a button or a frame) with the one card shadow, or lays it flat.
void setRaised(QWidget *card, bool raised);
bool isRaised(const QWidget *card);

// A label inside a card; presses go through it to the card.
QLabel *text(const QString &text, const QColor &color, int pixelSize, bool bold);
// Gives a label made by text() another colour and weight.
void restyleText(QLabel *label, const QColor &color, bool bold);
// The text as a label made by text() draws it: cut with "…" when the label
// is narrower than its text (it may shrink that far, so a long line name
// never widens its card). The whole text stays the label's text.
QString shownText(const QLabel *label);
QLabel *image(const QPixmap &pixmap);

} // namespace Card
