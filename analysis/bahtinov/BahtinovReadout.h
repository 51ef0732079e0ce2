#pragma once

// The words and numbers a read-out shows for a Bahtinov measure.

#include "analysis/bahtinov/Bahtinov.h"

#include <string>

namespace nuvarel {

// Below this the error shows as 0.0, and the star counts as in focus.
inline constexpr double InFocusPx = 0.05;

// "Bahtinov -1.3": the error in pixels with one decimal and its sign; empty when there is
// no pattern.
std::string bahtinovHeadline(const BahtinovMeasure& m);

// Which side of the focus the camera is on, for a mask mounted the usual way (see
// Bahtinov.h): "outside" for e > 0, "inside" for e < 0, "in focus" when the error shows as
// 0.0; empty when there is no pattern.
std::string bahtinovSide(const BahtinovMeasure& m);

// "inside  75.0° 90.0° 105.0°  ±0.03 px  92 %": the side, the spike directions, the 1σ
// uncertainty and the confidence; "no Bahtinov pattern" or "no star" when there is none.
std::string bahtinovDetail(const BahtinovMeasure& m);

} // namespace nuvarel
