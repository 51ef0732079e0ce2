#pragma once

// Where the star measures meet pictures: intensity is the red byte, as everywhere in the
// window, and only the piece around the point is copied.

#include "analysis/bahtinov/Bahtinov.h"
#include "analysis/bahtinov/IntensityView.h"

namespace nuvarel {

class Bitmap;

// The red bytes of the square of half-size `reach` around (x, y), cut to the picture.
IntensityPatch redPatch(const Bitmap& picture, int x, int y, int reach);

// measureBahtinov on a picture; every position in the result is in picture coordinates.
BahtinovMeasure measureBahtinov(const Bitmap& picture, int x, int y,
                                const BahtinovOptions& options = {});

} // namespace nuvarel
