#pragma once

// Straight spikes fitted together to the pixels around a star.
//
// Maths: each spike is a line of Gaussian cross-section whose brightness changes along it,
//     g(u, v) = A(|t|) exp(-δ² / 2s²),   δ = -u sin θ + v cos θ - p,   t = u cos θ + v sin θ,
// A piecewise linear in the distance |t| from the star (nodes about 10 px apart; a spike
// is the same on both sides of the star, its pattern being point-symmetric). The pixels
// are fitted by b + Σ g_i in least squares, all lines at once, by the Levenberg-Marquardt
// method with Marquardt's scaling of the damping by the diagonal (K. Levenberg, Quart.
// Appl. Math. 2, 164-168, 1944; D. W. Marquardt, J. SIAM 11, 431-441, 1963). Fitting them
// together, with their real fading, matters where spikes cross at a few degrees: one
// spike's light lies on the other's flanks for tens of pixels, and a model that gets that
// light wrong pulls the lines towards each other. Next to the core, where all lines
// overlap, the data alone cannot share the light out among them, so a weak penalty
// Σ (A_k+1 - A_k)², worth one pixel's residual, pulls neighbouring nodes together (a
// first-difference Tikhonov term). The covariance of the parameters is σ² (JᵀJ)⁻¹ with
// σ² = RSS / (N - parameters), the usual linearised estimate for noise of each pixel's own
// (the measure widens it where neighbours share their noise); a line's amplitude is its
// nodes' mean weighted by their inverse variance.

#include "analysis/bahtinov/StarSurroundings.h"

#include <vector>

namespace nuvarel {

struct SpikeLine {
    double angle = 0.0;     // θ, radians, [0, π), counter-clockwise from +u
    double offset = 0.0;    // p, px along the normal (-sin θ, cos θ)
    double amplitude = 0.0; // A, levels: the mean over the spike's length
    double width = 0.0;     // s, px (the Gaussian's σ)
};

struct SpikeFit {
    bool converged = false;
    std::vector<SpikeLine> lines;
    std::vector<double> amplitudeSnr; // mean A / its σ, each line
    // Covariance of (θ_0, p_0, θ_1, p_1, ...), row by row.
    std::vector<double> geometryCovariance;
};

// Fits the lines to the unsaturated samples lying within `band` px of any starting line.
SpikeFit fitSpikes(const std::vector<RingSample>& samples, const std::vector<SpikeLine>& start,
                   double band);

} // namespace nuvarel
