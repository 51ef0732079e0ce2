#pragma once

#include "imaging/draw/Canvas.h"

namespace nuvarel {

// The red scan-point marker: a square 10 pixels out from (x, y) with both diagonals,
// stroked with a 3-pixel pen, so the scan point itself and the diagonals turn red.
void drawMarker(Canvas& canvas, int x, int y);

} // namespace nuvarel
