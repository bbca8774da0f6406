#pragma once

#include <QBoxLayout>
#include <QList>
#include <QWidget>

// Lists of widgets that are drawn anew from a state (cards, rows).
namespace WidgetList {

// Takes the widget off the screen at once and deletes it later: a redraw can
// come from a press on the very widget it replaces.
inline void retire(QWidget *widget)
{
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
}

// Replaces the old widgets with one new widget per item, made by
// make(item, position) and placed from the top of the layout. The new
// widgets show at once, not at the layout's next turn: screen readers and
// tests look at them now.
template <typename Widget, typename Item, typename Make>
void replace(QBoxLayout *layout, const QList<Widget *> &old, const QList<Item> &items, Make make)
{
    for (Widget *widget : old)
        retire(widget);
    for (qsizetype i = 0; i < items.size(); ++i) {
        QWidget *widget = make(items.at(i), i);
        layout->insertWidget(int(i), widget);
        widget->show();
    }
}

} // namespace WidgetList
