/*
 * Fills a styled widget with a centred label in a vertical layout without margins, leaving room
 * for a bar to be inserted above it.
 */
#include "screens/PlaceholderScreen.h"

#include "widgets/Colors.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString &objectName, const QString &text, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    // A QWidget subclass needs this to paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1 { background: %2; } #%1 > QLabel { color: white; font-size: 18px; }")
                      .arg(objectName, Colors::gray().name()));
    auto *label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the label the height a top bar leaves.
    layout->addWidget(label, 1);
}

void PlaceholderScreen::setTopBar(QWidget *bar)
{
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, bar);
}
