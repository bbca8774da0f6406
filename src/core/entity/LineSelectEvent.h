#pragma once

// Announced after a line was chosen; listeners re-read the chosen line from settings.
struct LineSelectEvent {
};
