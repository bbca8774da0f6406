#pragma once

#include <QCoroTask>

class IWindowManager;

// The main window's set-up, run once when it is ready to be shown: focus;
// not resizable, not maximizable, a shadow (not waited for); hidden title
// bar; title "云豆VPN_" and the version; show, unless told to stay hidden
// (started at login with a tray icon to reach it by).
QCoro::Task<> windowSetUp(IWindowManager &windowManager, bool show = true);
