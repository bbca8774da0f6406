#include "platform/NativeWindow.h"

#include <QWidget>

#import <AppKit/AppKit.h>

namespace NativeWindow {

bool hideTitleBar(QWidget *window)
{
    auto *view = reinterpret_cast<NSView *>(window->winId());
    NSWindow *nsWindow = view ? [view window] : nil;
    if (!nsWindow)
        return false;
    nsWindow.styleMask |= NSWindowStyleMaskFullSizeContentView;
    nsWindow.titlebarAppearsTransparent = YES;
    nsWindow.titleVisibility = NSWindowTitleHidden;
    return true;
}

} // namespace NativeWindow
