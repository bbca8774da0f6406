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
    // Called as each step of the start-up before the event loop ends:
    // "app" (application, single instance, log and style), "settings"
    // (whatever is read before the window), "window" (the window and its
    // first screen built, about to enter the event loop).
    std::function<void(const char *phase)> onPhase;
};

// The client's life once its options are read: one instance per user, the
// support log, the window and the application, recovery of what an
// unorderly end left behind, termination signals, the event loop and the
// orderly shutdown. Returns the exit code.
int runClient(QApplication &app, const ClientRunOptions &options);
