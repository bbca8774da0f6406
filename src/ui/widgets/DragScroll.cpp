#include "widgets/DragScroll.h"

#include <QAbstractScrollArea>
#include <QScroller>

void enableDragScrolling(QAbstractScrollArea *area)
{
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
}
