#pragma once

#include <QCoroTask>

class IWindowManager;

// The main window's set-up, run once when it is ready to be shown: focus;
// not resizable, not maximizable, a shadow (not waited for); hidden title
// bar; title "云豆VPN_" and the version; show.
QCoro::Task<> windowSetUp(IWindowManager &windowManager);
