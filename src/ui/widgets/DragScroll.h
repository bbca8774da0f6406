#pragma once

class QAbstractScrollArea;

// Lets the area be scrolled by dragging its content with the mouse (and
// touch or pen), as well as with the wheel and the scroll bar.
void enableDragScrolling(QAbstractScrollArea *area);

// Thin scroll bars that suit both colour schemes of the home screen, in
// place of the platform's wide ones.
void useThinScrollBars(QAbstractScrollArea *area);
