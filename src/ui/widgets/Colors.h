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

// Where the keyboard focus is: a ring of this colour around the focused
// control. Controls whose style sheet draws no frame of their own add the
// rule for their selector (focusRule("QPushButton") gives
// "QPushButton:focus { border: 2px solid ...; }").
inline QColor focusRing() { return yellow().darker(140); }
inline QString focusRule(const QString &selector)
{
    return selector + QStringLiteral(":focus { border: 2px solid %1; }").arg(css(focusRing()));
}

} // namespace Colors
