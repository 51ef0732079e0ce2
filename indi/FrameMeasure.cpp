/*
 * Measures a star, or a Bahtinov mask's pattern, on a camera frame's intensity rows from
 * frameRows; a frame without pixels gives an empty measurement.
 */
#include "indi/FrameMeasure.h"

#include "indi/FrameRows.h"

namespace nuvarel::indi {

StarMeasurement measureFrameStar(const FitsFrame& frame, int x, int y) {
    if (frame.pixels.empty())
        return {};
    return measureStar(frameRows(frame), x, y);
}

BahtinovMeasure measureFrameBahtinov(const FitsFrame& frame, int x, int y, double cameraTop,
                                     const BahtinovOptions& options) {
    if (frame.pixels.empty())
        return {};
    // Unlike measureFrameStar, this passes cameraTop on, so frameRows reads pixels at the camera's
    // own top as saturated.
    return measureBahtinov(frameRows(frame, cameraTop), x, y, options);
}

} // namespace nuvarel::indi
