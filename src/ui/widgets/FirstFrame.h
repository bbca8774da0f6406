#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace FirstFrame {

// Runs the action once the window's first frame is out: in the event-loop
// turn after the first paint of any widget in it, so that start-up work the
// first frame does not show waits behind it. A window that is not painted
// within the limit (hidden, or never exposed by the window system) does not
// hold the action back longer than that. Runs once; not at all when the
// window is destroyed or the event loop ends first.
void whenPainted(QWidget *window, std::function<void()> action, std::chrono::milliseconds limit);

} // namespace FirstFrame
