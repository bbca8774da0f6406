#pragma once

// Announced when the desktop session is about to end (the session manager
// asks its programs to save their state before a logout or shutdown): the
// controller records whether it is accelerating, as it does when it quits.
struct SessionEndingEvent {
};
