#pragma once

#include <QtGlobal>

// The application's colours as ARGB values. The logic library has no QtGui,
// so these are plain integers; widgets turn them into QColor.
inline constexpr quint32 kYellowColor = 0xFFFBD033;
inline constexpr quint32 kGrayColor = 0xFF2D2D2D;
inline constexpr quint32 kDarkSurfaceColor = 0xFF373737;
