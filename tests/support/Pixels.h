#pragma once

#include <QColor>
#include <QImage>

#include <cstdlib>

// Counting what a drawn picture shows, for checks of how a widget paints.
namespace Pixels {

template <typename Match>
int count(const QImage &image, Match match)
{
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            found += match(image.pixelColor(x, y)) ? 1 : 0;
    }
    return found;
}

// Close to the colour: smoothed edges of text and shapes blend it in.
inline bool near(const QColor &pixel, const QColor &color, int tolerance = 24)
{
    return std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
               + std::abs(pixel.blue() - color.blue())
        < tolerance;
}

} // namespace Pixels
