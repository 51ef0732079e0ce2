/*
 * Copies the red bytes around a point out of a Bitmap, runs the intensity measure on that copy,
 * then shifts the result's positions back from patch to picture coordinates. Working in long keeps
 * x ± reach from overflowing int.
 */
#include "analysis/bahtinov/BitmapIntensity.h"

#include "imaging/core/Bitmap.h"

#include <algorithm>
#include <vector>

namespace nuvarel {

IntensityPatch redPatch(const Bitmap& picture, int x, int y, int reach) {
    IntensityPatch patch;
    const long x0 = std::max(0L, long(x) - reach),
               x1 = std::min(long(picture.width()) - 1, long(x) + reach);
    const long y0 = std::max(0L, long(y) - reach),
               y1 = std::min(long(picture.height()) - 1, long(y) + reach);
    // The patch stays empty when the clamped square has no pixels: for x = -100 and reach 80, x1 =
    // -20 falls below x0 = 0.
    if (picture.isEmpty() || x0 > x1 || y0 > y1)
        return patch;
    patch.originX = int(x0);
    patch.originY = int(y0);
    patch.width = int(x1 - x0 + 1);
    patch.height = int(y1 - y0 + 1);
    patch.pixels.resize(std::size_t(patch.width) * std::size_t(patch.height));
    for (int r = 0; r < patch.height; ++r)
        picture.redRow(patch.originY + r, patch.originX, patch.width,
                       patch.pixels.data() + std::size_t(r) * std::size_t(patch.width));
    return patch;
}

BahtinovMeasure measureBahtinov(const Bitmap& picture, int x, int y,
                                const BahtinovOptions& options) {
    // The window around the star, the search for it and a little room for its centre.
    const IntensityPatch patch = redPatch(picture, x, y, options.radius + options.search + 8);
    BahtinovMeasure m =
        measureBahtinov(patch.view(), x - patch.originX, y - patch.originY, options);
    // The star's position is shifted for NoPattern as well as Found; the crossing is shifted only
    // when a pattern was found.
    if (m.status != BahtinovStatus::NoStar) {
        m.starX += patch.originX;
        m.starY += patch.originY;
    }
    if (m.found()) {
        m.crossingX += patch.originX;
        m.crossingY += patch.originY;
    }
    return m;
}

} // namespace nuvarel
