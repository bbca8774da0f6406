#pragma once

#include "RecordingLoginItem.h"
#include "RecordingNavigator.h"
#include "RecordingToast.h"
#include "RecordingTray.h"
#include "RecordingUrlOpener.h"
#include "RecordingWindowManager.h"
#include "ScriptedDialogs.h"

#include "platform/AppServices.h"

// A recording double of every facility a screen is given, and the bundle of them.
struct RecordingServices {
    AppServices services() { return {toast, navigator, window, tray, dialogs, opener, loginItem}; }

    RecordingToast toast;
    RecordingNavigator navigator;
    RecordingWindowManager window;
    RecordingTray tray;
    ScriptedDialogs dialogs;
    RecordingUrlOpener opener;
    RecordingLoginItem loginItem;
};
