#pragma once

#include "analysis/IntensityRows.h"
#include "indi/FitsFrame.h"

namespace nuvarel::indi {

// A camera frame's values as intensity rows for the star measures, at the camera's own depth:
// 8-, 12-, 14- and 16-bit values as they are; a floating-point frame within 0 .. 1 as that
// frame times 65535; any other (deeper, another scale, negative) with its range from below the
// sky to the brightest value mapped onto 0 .. 65535. Nothing is stretched, so the faint wings
// keep every level they have. A colour sensor's raw frame is read as grey at full resolution,
// each site of its colour grid balanced to the others by the stars' own light, so the HFD
// neither jumps with the grid nor widens. The rows hold their values themselves.
//
// `top` is the camera's own top value, where its pixels saturate (0: not known, taken as
// 65535, or 1.0 for a frame within 0 .. 1); a pixel there reads as saturated, judged on the
// value the camera sent, and no other pixel reaches the top level. A camera that sends more
// than its depth says has its top where its values end.
IntensityRows frameRows(const FitsFrame& frame, double top = 0);

} // namespace nuvarel::indi
