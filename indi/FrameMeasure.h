#pragma once

#include "analysis/star/StarMeasure.h"
#include "indi/FitsFrame.h"

namespace nuvarel::indi {

// The star at (x, y) of a camera frame, measured as the read-out measures a picture's star
// (StarMeasure.h), at the camera's own depth rather than on the 8-bit picture shown; a colour
// sensor's frame on the light of each 2 x 2 cell (measureImage), so the HFD does not jump with
// the colour grid. Its `saturated` counts pixels at 65535; whether that is the camera's top
// is the caller's to judge (IndiFocusHardware's starSaturated).
StarMeasurement measureFrameStar(const FitsFrame& frame, int x, int y);

} // namespace nuvarel::indi
