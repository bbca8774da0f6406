#pragma once

// Announced when the tray menu should be rebuilt.
struct MenuStartEvent {
};
