#pragma once

#include "analysis/star/StarLight.h"

#include <optional>

namespace nuvarel {

// The half-flux diameter of a star too sharp for its light to be added up pixel by pixel.
//
// At best focus a star may be a pixel or two across. Its recorded light is the star blurred
// by the pixel's square, whose half-flux diameter does not depend on where the star falls;
// but adding up the pixels, each spread evenly over its square, does: a Gaussian of sigma
// 0.45 px reads 1.13 px centred on a pixel and 1.65 px centred on a corner. So the core is
// fitted instead: a Gaussian integrated over each pixel's square,
//
//     I(x, y) = A [Phi((x - x0 + 1/2) / s) - Phi((x - x0 - 1/2) / s)] [the same in y],
//
// to the 7 x 7 pixels around the brightest, by least squares (Gauss-Newton with Levenberg-
// Marquardt damping, A solved exactly at every step). The recorded star then has the
// variance s^2 + 1/12 per axis, and for a Gaussian blurred by a box that small
// HFD = 2 sqrt(2 ln 2 (s^2 + 1/12)) holds within 1 % (checked by integration for s from
// 0.45 px up).
std::optional<double> coreFitHfd(const StarLight& light, double cx, double cy);

} // namespace nuvarel
