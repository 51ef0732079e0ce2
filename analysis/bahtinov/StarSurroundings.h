#pragma once

// The neighbourhood of a star with the star's round light taken away, for finding what is
// not round about it (the spikes of a focusing mask).
//
// Maths: the star and sky are modelled as one radially symmetric profile h(r) about the
// star's centre, estimated as the median of each one-pixel ring (the Radon transform of a
// radially symmetric image does not depend on angle, and a median ignores the few pixels
// of each ring that lie on a spike). Integer levels are spread evenly over their bin, so
// the median is continuous (the grouped median of ClippedStats.h). The noise is 1.4826 ×
// the median absolute deviation of what is left, the consistent estimate of a Gaussian σ.
//
// The centre: the brightest 7 x 7 box near the point, then the light-weighted centroid of
// the pixels above half the peak within 16 px, recentred three times (an out-of-focus
// star is a ring with a dark middle), then, on a bright middle, the centroid of the
// connected pixels above half the peak within 6 px (a clipped core is flat on top, so its
// middle comes from its extent). The core ends where the ring medians fall below a
// quarter of the peak above the sky, plus 1.5 px.
//
// Neighbouring stars: a median ignores a neighbour that covers little of a ring, but a
// bright one close by lifts whole rings and its light lies in the samples as if it were
// part of a spike. A neighbour is a local maximum of the 3 x 3 mean of the residuals that
// stands 10 σ (of that mean) clear and falls to below half of itself within the star's
// own core radius in every direction, where a spike keeps its level along its length
// (SExtractor's rule: a star's neighbours are masked out of its sums, never averaged in).
// Its footprint, the disc in which the star's own profile scaled to the neighbour's peak
// stays above half the noise, is left out of the rings and the samples.

#include "analysis/IntensityRows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nuvarel {

struct RingSample {
    float u = 0.0f;        // px right of the centre
    float v = 0.0f;        // px above the centre (picture rows grow downwards)
    float residual = 0.0f; // level minus the star's round profile at this radius
    // 0 .. the picture's maxLevel(); saturated at it.
    std::uint16_t level = 0;
    bool saturated = false;
};

struct StarSurroundings {
    double centreX = 0.0; // picture coordinates, pixel centres on integers
    double centreY = 0.0;
    double noise = 0.0;              // σ of the residuals
    double coreRadius = 0.0;         // inside it the star outshines anything on top of it
    double radius = 0.0;             // outer edge of the samples
    std::vector<RingSample> samples; // every pixel from coreRadius to radius, neighbours left out
    // The picture's top level.
    int maxLevel = IntensityRows::ByteTop;
};

// The star nearest (x, y) within `search` pixels and its surroundings out to `radius`;
// nothing when no star stands clearly above the noise there (the brightest 7 x 7 box's
// mean less than 10 σ / 7, ten times the noise of such a mean, above the sky) or when the
// star fills half the window.
std::optional<StarSurroundings> surroundStar(const IntensityRows& picture, int x, int y, int radius,
                                             int search);

// Takes the round profile again from only the samples `keep` accepts (those off the
// spikes, once the spikes are known: where wide spikes cover most of a ring near the core,
// its median would otherwise take part of their light), then the residuals. The noise, a
// median over all samples, stays as it was.
void reprofile(StarSurroundings& star, const std::function<bool(const RingSample&)>& keep);

} // namespace nuvarel
