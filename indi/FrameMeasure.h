#pragma once

#include "analysis/bahtinov/Bahtinov.h"
#include "analysis/star/StarMeasure.h"
#include "indi/FitsFrame.h"

namespace nuvarel::indi {

// The star at (x, y) of a camera frame, measured as the read-out measures a picture's star
// (StarMeasure.h), at the camera's own depth rather than on the 8-bit picture shown; a colour
// sensor's frame as grey balanced site by site (frameRows), so the HFD does not jump with the
// colour grid. Its `saturated` counts pixels at 65535; whether that is the camera's top is
// the caller's to judge (IndiFocusHardware's starSaturated).
StarMeasurement measureFrameStar(const FitsFrame& frame, int x, int y);

// The Bahtinov mask's pattern about the star nearest (x, y) of a camera frame (Bahtinov.h),
// at the camera's own depth; a colour sensor's frame as above. Saturated are the values at
// `cameraTop`, the camera's highest (0: not known, then the top of the levels). The frame
// should hold bahtinovReach(options) pixels about the star for the faint spikes.
BahtinovMeasure measureFrameBahtinov(const FitsFrame& frame, int x, int y, double cameraTop,
                                     const BahtinovOptions& options = {});

} // namespace nuvarel::indi
