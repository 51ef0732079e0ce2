#pragma once

#include <limits>
#include <optional>
#include <span>

namespace nuvarel::focus {

// The focus curve: a star's half-flux diameter (HFD) against the focuser's position, fitted
// by the two shapes a focus run meets, and its vertex taken as the best focus.
//
//     hyperbola:  HFD(x) = a sqrt(1 + ((x - c) / b)^2)      a > 0, b > 0
//     parabola:   HFD(x) = a + k (x - c)^2                  a > 0, k > 0
//
// a is the HFD at best focus, c the best position, b the depth-of-focus scale (far from focus
// the hyperbola runs along the asymptotes a |x - c| / b, the linear growth of a defocused
// star's disc with the distance from the focal plane). The hyperbola is the model of real
// optics used by FocusMax and KStars' Ekos (L. Weber & S. Brady, "Fast auto-focus method and
// software for CCD-based telescopes", Imaging the Sky 2001: HFD proportional to defocus far
// out, seeing and optics setting the floor a); INDI's camera simulator draws a parabola.
//
// Both are fitted by weighted least squares, the weight of a sample 1 / sigma^2:
// - the parabola linearly, as HFD = p0 + p1 x + p2 x^2, then c = -p1 / 2p2;
// - the hyperbola by Levenberg-Marquardt (Numerical Recipes, 2nd ed., 15.5) on (a, b, c),
//   from the best of three starts: the hyperbola through the squared HFDs (HFD^2 is exactly
//   a parabola in x for a hyperbola: HFD^2 = a^2 + (a/b)^2 (x - c)^2, so a linear fit of the
//   squares gives a, b and c at once), the HFD parabola's vertex and curvature, and the lowest
//   sample with the slope of the outermost ones. A start that comes out degenerate (a or b not
//   positive) is dropped.
// Positions are centred and scaled to [-1, 1] before either fit: focuser positions run to
// 10^5 and their squares would swamp the normal equations.
//
// The model with the smaller weighted residual sum of squares is chosen. Both have three
// parameters, so this is the same choice as by reduced chi-square or by AIC; no penalty is
// needed, and a far-out V (linear arms) cannot be mistaken for a parabola nor a parabola's
// ever steeper walls for a hyperbola, whose growth never exceeds linear.
//
// The vertex's uncertainty is the 1-sigma of c from the covariance (J^T W J)^-1, scaled by the
// reduced chi-square: the sigmas passed in are taken as relative weights, so the scatter the
// samples really show sets the error (as scipy's curve_fit does by default). With exactly three
// samples there is no scatter to judge by and the uncertainty is infinite.
//
// There is no minimum inside the range when neither model is valid (the parabola opens
// downward, the hyperbola degenerates), the chosen vertex lies outside the sampled positions,
// or the chosen curve explains the samples little better than their mean (an F-test: a star
// that did not change, whose vertex is noise).
struct CurveSample {
    double position = 0.0;
    double hfd = 0.0;
    double sigma = 1.0; // the HFD's 1-sigma; only the ratios between samples matter
};

enum class CurveModel { Hyperbola, Parabola };

struct FocusCurve {
    CurveModel model = CurveModel::Hyperbola;
    double best = 0.0;      // c
    double hfdAtBest = 0.0; // a
    double shape = 0.0;     // hyperbola: b, in steps; parabola: k, in px per step^2

    double at(double position) const;
};

// One model's fit; invalid when it did not converge or came out degenerate.
struct ModelFit {
    bool valid = false;
    FocusCurve curve;
    double chi2 = std::numeric_limits<double>::infinity(); // weighted residual sum of squares
    double bestSigma = std::numeric_limits<double>::infinity();
};

struct CurveFit {
    bool hasMinimum = false; // the chosen curve has its vertex within the sampled positions
    // Where the vertex lies when outside: -1 below the lowest position, +1 above the highest,
    // 0 when no valid model had a vertex at all.
    int beyond = 0;
    CurveModel model = CurveModel::Hyperbola; // the chosen one, when any model is valid
    FocusCurve curve;
    double bestSigma = std::numeric_limits<double>::infinity();
    double reducedChi2 = std::numeric_limits<double>::infinity();
    ModelFit hyperbola;
    ModelFit parabola;

    bool anyValid() const { return hyperbola.valid || parabola.valid; }
};

ModelFit fitParabola(std::span<const CurveSample> samples);
ModelFit fitHyperbola(std::span<const CurveSample> samples);
// Both models, the better one chosen. Fewer than three samples give no minimum.
CurveFit fitFocusCurve(std::span<const CurveSample> samples);

// The hyperbola through the squared HFDs alone (no iteration): a quick estimate of the vertex
// and of the V's slope a / b. None when the squares open downward; a^2 <= 0 (the noise of
// samples far out on the arms) gives a vertex and a slope with a = 0 and b = 0.
struct VEstimate {
    double best;
    double slope;     // px per step, far from focus
    double hfdAtBest; // may be 0 when the samples do not tell the floor
};
std::optional<VEstimate> estimateFromSquares(std::span<const CurveSample> samples);

} // namespace nuvarel::focus
