#pragma once

#include "analysis/star/StarMeasure.h"
#include "indi/FitsFrame.h"

namespace nuvarel::indi {

// The star at (x, y) of a camera frame, measured as the read-out measures a picture's star
// (StarMeasure.h), on the frame's own values; a colour sensor's frame on the light of each
// 2 x 2 cell (measureImage), so the HFD does not jump with the colour grid.
StarMeasurement measureFrameStar(const FitsFrame& frame, int x, int y);

} // namespace nuvarel::indi
