#include "platform/NativeWindow.h"

namespace NativeWindow {

// Window managers on Linux and Windows draw their own frame; a frameless
// window would lose moving and the window buttons, so the frame stays.
bool hideTitleBar(QWidget *)
{
    return false;
}

} // namespace NativeWindow
