#pragma once

#include "imaging/core/Surface.h"

#include <vector>

// The height of the bar in each diagram column, read back from its pixels: the run of
// `color` standing on the bottom row.
inline int barHeight(nuvarel::Surface& diagram, int column, nuvarel::ColorValue color) {
    const nuvarel::Bitmap& b = diagram.bitmapOrNewWhite();
    int h = 0;
    while (h < b.height() && b.pixel(column, b.height() - 1 - h) == color)
        ++h;
    return h;
}

inline bool isAllWhite(nuvarel::Surface& diagram) {
    const nuvarel::Bitmap& b = diagram.bitmapOrNewWhite();
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y) != nuvarel::clWhite)
                return false;
    return true;
}
