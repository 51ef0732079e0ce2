#pragma once

#include "imaging/core/Surface.h"

namespace nuvarel::test {

// The brightest-pixel search as it is defined: column by column, one pixel read at a time,
// moving only on a strictly brighter pixel. A second run starts from the first one's result.
struct ColumnWalk {
    int value = 0, x = 0, y = 0;
    void run(int width, int height, Surface& image) {
        for (int cx = 0; cx < width; ++cx)
            for (int cy = 0; cy < height; ++cy)
                if (const int v = image.readIntensity(cx, cy); v > value) {
                    value = v;
                    x = cx;
                    y = cy;
                }
    }
};

} // namespace nuvarel::test
