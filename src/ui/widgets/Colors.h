#pragma once

#include "utils/constants.h"

#include <QColor>

// The application's colours as QColor.
namespace Colors {

inline QColor fromArgb(quint32 argb)
{
    return QColor::fromRgba(argb);
}

inline QColor yellow() { return fromArgb(kYellowColor); }
inline QColor gray() { return fromArgb(kGrayColor); }
inline QColor darkSurface() { return fromArgb(kDarkSurfaceColor); }

// "#AARRGGBB" for style sheets, alpha first as Qt reads it.
inline QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace Colors
