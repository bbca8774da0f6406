#pragma once

class QWidget;

// Window details that Qt does not cover, one implementation per platform
// (NativeWindow_mac.mm, NativeWindow_unix.cpp), picked by CMake.
namespace NativeWindow {

// Draws no title bar: the content reaches the top edge and the window buttons
// lie over it. Returns false where the platform keeps its own frame.
bool hideTitleBar(QWidget *window);

} // namespace NativeWindow
