#pragma once

class IDialogs;
class ILoginItem;
class INavigator;
class ITray;
class IToast;
class IUrlOpener;
class IWindowManager;

// The platform facilities a screen or controller works with, handed over by
// constructor. The application holds the real ones; tests hand in doubles.
struct AppServices {
    IToast &toast;
    INavigator &navigator;
    IWindowManager &windowManager;
    ITray &tray;
    IDialogs &dialogs;
    IUrlOpener &urlOpener;
    ILoginItem &loginItem;
};
