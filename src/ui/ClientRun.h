#pragma once

#include <functional>

class MainWindow;
class QApplication;

struct ClientRunOptions {
    // Open the administrator console over the home screen once it shows.
    bool openAdmin = false;
    // Started by the login item (--autostart): the window stays hidden when
    // a tray icon can bring it up, and acceleration that was on when the
    // last session ended is switched on again.
    bool startedAtLogin = false;
    // Runs once the main window exists, before anything is shown (the
    // benchmark driver attaches its probes here).
    std::function<void(MainWindow &)> onWindow;
};

// The client's life once its options are read: one instance per user, the
// support log, the window and the application, recovery of what an
// unorderly end left behind, termination signals, the event loop and the
// orderly shutdown. Returns the exit code.
int runClient(QApplication &app, const ClientRunOptions &options);
