#pragma once

// Straight lines in a cloud of weighted points, found as peaks of a discrete Radon (Hough)
// transform in the normal parameterisation
//     p = -u sin θ + v cos θ,   θ in [0, π),
// θ the line's direction counter-clockwise from +u and p its signed distance from the
// origin along the normal (-sin θ, cos θ) (R. O. Duda, P. E. Hart, "Use of the Hough
// transformation to detect lines and curves in pictures", Comm. ACM 15, 11-15, 1972).
// Each point is spread linearly over the two nearest offset bins. The median over θ of
// each offset is taken away first: whatever is round about the origin adds the same at
// every angle, a line only at its own. Peaks are local maxima of the 3 x 3 neighbourhood
// (θ wraps to θ - π with p negated), placed between bins by a parabola through each
// peak and its two neighbours, in θ and in p.

#include <vector>

namespace nuvarel {

struct WeightedPoint {
    float u = 0.0f;
    float v = 0.0f;
    float weight = 0.0f;
};

struct LinePeak {
    double angle = 0.0;  // radians, [0, π)
    double offset = 0.0; // px
    double strength = 0.0;
};

// The strongest lines within `maxOffset` of the origin, at most `count`, strongest first,
// no two closer in direction than `minSeparation` radians. `angleSteps` bins cover [0, π).
std::vector<LinePeak> radonPeaks(const std::vector<WeightedPoint>& points, double maxOffset,
                                 int angleSteps, int count, double minSeparation);

// The difference of two line directions, in [0, π/2].
double directionGap(double a, double b);

} // namespace nuvarel
