/*
 * Sets up scroll areas for dragging by mouse and for slim scroll bars.
 */
#include "widgets/DragScroll.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QScroller>

void enableDragScrolling(QAbstractScrollArea *area)
{
    // The gesture is grabbed on the viewport because that widget, not the area around it, receives
    // the presses on the content.
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
}

void useThinScrollBars(QAbstractScrollArea *area)
{
    const QString style = QStringLiteral(
        "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0 16px; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 0; }"
        "QScrollBar::handle { background: rgba(128, 128, 128, 140); border-radius: 3px; min-width: 32px; min-height: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    // Styling the bars themselves leaves the area's own style sheet untouched.
    area->horizontalScrollBar()->setStyleSheet(style);
    area->verticalScrollBar()->setStyleSheet(style);
}
