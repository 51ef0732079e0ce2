/*
 * Fits a star's HFD against focuser position with both a parabola and a hyperbola and keeps the
 * one with the smaller weighted chi-square. Each fit first maps positions onto t in [-1, 1]
 * through Scaling, works there, and converts vertex, floor and shape back to steps. The parabola
 * is a weighted linear solve of the normal equations. The hyperbola runs Levenberg-Marquardt from
 * up to three starts, two of them taken from the linear fits of the squared HFDs and of the HFDs.
 * fitFocusCurve then checks that the chosen vertex lies inside the sampled range and that the
 * curve beats a flat mean by an F-test.
 */
#include "focus/CurveFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nuvarel::focus {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double Inf = std::numeric_limits<double>::infinity();

// Solves m x = v by Gaussian elimination with partial pivoting; none when m is singular.
std::optional<Vec3> solve(Mat3 m, Vec3 v) {
    // Picking the largest magnitude in the column as pivot keeps rounding growth small; m and v
    // are taken by value, so the row swaps never touch the caller's copies.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col]))
                pivot = r;
        // The negated comparison also rejects a NaN pivot, since any comparison with NaN is false.
        if (!(std::abs(m[pivot][col]) > 1e-300))
            return std::nullopt;
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 3; ++c)
                m[r][c] -= f * m[col][c];
            v[r] -= f * v[col];
        }
    }
    // Back-substitution on the upper-triangular system, last row first, since each row needs the
    // unknowns after it.
    Vec3 x{};
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    // A nearly singular matrix that passes the pivot threshold can still overflow to infinity or
    // NaN; that is reported as no solution too.
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
        return std::nullopt;
    return x;
}

// Column c of the inverse solves m x = e_c; one singular solve makes the whole inverse none.
std::optional<Mat3> inverse(const Mat3& m) {
    Mat3 inv{};
    for (int c = 0; c < 3; ++c) {
        Vec3 e{};
        e[c] = 1.0;
        const auto col = solve(m, e);
        if (!col)
            return std::nullopt;
        for (int r = 0; r < 3; ++r)
            inv[r][c] = (*col)[r];
    }
    return inv;
}

// Positions mapped to t in [-1, 1]: x = centre + scale t.
struct Scaling {
    double centre = 0.0;
    double scale = 1.0;

    explicit Scaling(std::span<const CurveSample> samples) {
        const auto [lo, hi] = std::minmax_element(
            samples.begin(), samples.end(),
            [](const CurveSample& p, const CurveSample& q) { return p.position < q.position; });
        // Example: positions 40000 to 44000 give centre 42000 and scale 2000, so 40000 maps to -1
        // and 44000 to +1. The floor of 1 step keeps a single repeated position from dividing by
        // zero. The samples must not be empty, since both iterators are dereferenced; every caller
        // checks for at least three first.
        centre = 0.5 * (lo->position + hi->position);
        scale = std::max(0.5 * (hi->position - lo->position), 1.0);
    }
    double t(double x) const { return (x - centre) / scale; }
};

double weight(const CurveSample& s) {
    return 1.0 / (s.sigma * s.sigma);
}

// The weighted linear fit y = p0 + p1 t + p2 t^2, with its covariance (unscaled).
struct Quadratic {
    Vec3 p;
    Mat3 covariance;
};

template <class Y, class W>
std::optional<Quadratic> fitQuadratic(std::span<const CurveSample> samples, const Scaling& sc, Y y,
                                      W w) {
    // Accumulates the normal matrix as the sum of w b b^T and the right side as the sum of w b y,
    // with basis b = (1, t, t^2); p = N^-1 v, and N^-1 is kept as the unscaled covariance. y and w
    // are callables so the same code fits HFD or HFD^2 with their own weights.
    Mat3 n{};
    Vec3 v{};
    for (const CurveSample& s : samples) {
        const double t = sc.t(s.position);
        const Vec3 basis{1.0, t, t * t};
        const double ws = w(s);
        for (int r = 0; r < 3; ++r) {
            v[r] += ws * basis[r] * y(s);
            for (int c = 0; c < 3; ++c)
                n[r][c] += ws * basis[r] * basis[c];
        }
    }
    const auto inv = inverse(n);
    if (!inv)
        return std::nullopt;
    Vec3 p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[r] += (*inv)[r][c] * v[c];
    return Quadratic{p, *inv};
}

double chi2Of(std::span<const CurveSample> samples, const FocusCurve& curve) {
    double sum = 0.0;
    for (const CurveSample& s : samples) {
        const double r = (s.hfd - curve.at(s.position)) / s.sigma;
        sum += r * r;
    }
    return sum;
}

// A star that did not change (a focuser that slips, a drawtube that does not move) still
// gives a curve with a vertex, wherever the noise put it. The chosen curve has to explain the
// samples far better than their weighted mean does: an F-test of its two further parameters,
// F = ((chi2_mean - chi2) / 2) / (chi2 / (n - 3)) > 20, about the 1 % point of F(2, 4) for
// seven samples. Three samples leave nothing to test by.
bool standsOutOfNoise(std::span<const CurveSample> samples, double chi2) {
    // With three or fewer samples the test always passes, so it never rejects a minimum then.
    if (samples.size() <= 3)
        return true;
    double sw = 0.0, swy = 0.0;
    for (const CurveSample& s : samples) {
        sw += weight(s);
        swy += weight(s) * s.hfd;
    }
    const double mean = swy / sw;
    double flat = 0.0;
    for (const CurveSample& s : samples)
        flat += weight(s) * (s.hfd - mean) * (s.hfd - mean);
    // flat is the chi-square of a constant at the weighted mean. The F-ratio is multiplied out so
    // a zero chi2 divides nothing. Example: seven samples with chi2 = 4 give 20 * 4 / 4 = 20 on
    // the right, so flat must exceed 44.
    return (flat - chi2) / 2.0 > 20.0 * chi2 / double(samples.size() - 3);
}

// The covariance is scaled by the reduced chi-square (see the header); three samples leave
// no degree of freedom to judge the scatter by.
double scaledSigma(double variance, double chi2, std::size_t n, double scale) {
    // The negated test also turns a NaN variance into infinity.
    if (n <= 3 || !(variance >= 0.0))
        return Inf;
    // The variance is in t units; it is inflated by the reduced chi-square and then converted to
    // steps. Example: variance 1e-4, chi2 8, n 7 give sqrt(2e-4) = 0.0141, times a scale of 2000 =
    // 28.3 steps.
    return std::sqrt(variance * chi2 / double(n - 3)) * scale;
}

// The hyperbola in scaled coordinates: p = (a, beta, gamma), b = beta scale, c = centre +
// gamma scale.
struct HyperbolaStep {
    double chi2;
    Mat3 jtj;
    Vec3 jtr;
};

HyperbolaStep hyperbolaNormal(std::span<const CurveSample> samples, const Scaling& sc,
                              const Vec3& p) {
    HyperbolaStep st{0.0, {}, {}};
    const double a = p[0], beta = p[1], gamma = p[2];
    for (const CurveSample& s : samples) {
        // u is the offset from the vertex in units of beta; beta may come out negative, since only
        // u^2 enters the model.
        const double u = (sc.t(s.position) - gamma) / beta;
        const double root = std::sqrt(1.0 + u * u);
        // Residuals and the Jacobian are both divided by sigma, so the sums below are the weighted
        // J^T J and J^T r.
        const double r = (s.hfd - a * root) / s.sigma;
        // d f / d(a, beta, gamma), divided by sigma.
        const Vec3 j{root / s.sigma, -a * u * u / (beta * root) / s.sigma,
                     -a * u / (beta * root) / s.sigma};
        st.chi2 += r * r;
        for (int i = 0; i < 3; ++i) {
            st.jtr[i] += j[i] * r;
            for (int k = 0; k < 3; ++k)
                st.jtj[i][k] += j[i] * j[k];
        }
    }
    return st;
}

bool usable(const Vec3& p) {
    // The p[0] and abs(p[1]) comparisons are false for NaN, so a NaN in a or beta also counts as
    // unusable.
    return p[0] > 0.0 && std::abs(p[1]) > 1e-9 && std::abs(p[1]) < 1e6 && std::isfinite(p[2]) &&
           std::abs(p[2]) < 1e6;
}

// Levenberg-Marquardt from one start; none when it ends degenerate.
std::optional<ModelFit> levenbergMarquardt(std::span<const CurveSample> samples, const Scaling& sc,
                                           Vec3 p) {
    if (!usable(p))
        return std::nullopt;
    // Damping scales the diagonal by 1 + lambda: a large lambda gives short steps, a small one the
    // Gauss-Newton step.
    double lambda = 1e-3;
    HyperbolaStep st = hyperbolaNormal(samples, sc, p);
    // Stops after 200 iterations or once lambda reaches 1e12, when repeated rejections show no
    // step lowers chi2.
    for (int iteration = 0; iteration < 200 && lambda < 1e12; ++iteration) {
        Mat3 m = st.jtj;
        for (int i = 0; i < 3; ++i)
            m[i][i] *= 1.0 + lambda;
        // Because r is data minus model, solving with J^T r gives the step that lowers chi2.
        const auto delta = solve(m, st.jtr);
        if (!delta) {
            lambda *= 10.0;
            continue;
        }
        const Vec3 trial{p[0] + (*delta)[0], p[1] + (*delta)[1], p[2] + (*delta)[2]};
        if (!usable(trial)) {
            lambda *= 10.0;
            continue;
        }
        const HyperbolaStep next = hyperbolaNormal(samples, sc, trial);
        // A step that leaves chi2 unchanged is still accepted; the run settles once the relative
        // decrease is at most 1e-12.
        if (next.chi2 <= st.chi2) {
            const bool settled = st.chi2 - next.chi2 <= 1e-12 * (st.chi2 + 1e-300);
            p = trial;
            st = next;
            lambda = std::max(lambda / 10.0, 1e-12);
            if (settled)
                break;
        } else {
            lambda *= 10.0;
        }
    }
    if (!usable(p))
        return std::nullopt;
    ModelFit fit;
    fit.valid = true;
    // Back to steps: c = centre + gamma * scale and b = |beta| * scale.
    fit.curve = {CurveModel::Hyperbola, sc.centre + p[2] * sc.scale, p[0],
                 std::abs(p[1]) * sc.scale};
    fit.chi2 = st.chi2;
    // The covariance comes from the undamped J^T J; when it is singular, bestSigma keeps the
    // infinite default of ModelFit.
    if (const auto cov = inverse(st.jtj))
        fit.bestSigma = scaledSigma((*cov)[2][2], st.chi2, samples.size(), sc.scale);
    return fit;
}

} // namespace

double FocusCurve::at(double position) const {
    const double d = position - best;
    if (model == CurveModel::Parabola)
        return hfdAtBest + shape * d * d;
    return hfdAtBest * std::sqrt(1.0 + (d / shape) * (d / shape));
}

std::optional<VEstimate> estimateFromSquares(std::span<const CurveSample> samples) {
    if (samples.size() < 3)
        return std::nullopt;
    const Scaling sc(samples);
    // sigma(HFD^2) = 2 HFD sigma(HFD).
    const auto q = fitQuadratic(
        samples, sc, [](const CurveSample& s) { return s.hfd * s.hfd; },
        [](const CurveSample& s) {
            // Weights by error propagation of the square; the 1e-9 floor keeps a zero HFD from
            // giving an infinite weight.
            const double sq = 2.0 * std::max(s.hfd, 1e-9) * s.sigma;
            return 1.0 / (sq * sq);
        });
    if (!q || !(q->p[2] > 0.0))
        return std::nullopt;
    // The vertex and the value there follow from the quadratic, and the asymptote's slope a/b is
    // sqrt(p2) per t. Example: p = (4, 0, 9) with a scale of 1000 gives the vertex at the centre,
    // a floor of 2 px and a slope of 0.003 px per step.
    const double gamma = -q->p[1] / (2.0 * q->p[2]);
    const double floor2 = q->p[0] - q->p[1] * q->p[1] / (4.0 * q->p[2]);
    const double slope = std::sqrt(q->p[2]) / sc.scale;
    return VEstimate{sc.centre + gamma * sc.scale, slope, floor2 > 0.0 ? std::sqrt(floor2) : 0.0};
}

ModelFit fitParabola(std::span<const CurveSample> samples) {
    ModelFit fit;
    if (samples.size() < 3)
        return fit;
    const Scaling sc(samples);
    const auto q = fitQuadratic(
        samples, sc, [](const CurveSample& s) { return s.hfd; }, weight);
    if (!q || !(q->p[2] > 0.0))
        return fit; // opens downward or is flat: no vertex to focus at
    const auto& [p0, p1, p2] = q->p;
    const double gamma = -p1 / (2.0 * p2);
    // a is the parabola's value at its vertex.
    const double a = p0 - p1 * p1 / (4.0 * p2);
    if (!(a > 0.0))
        return fit;
    // Dividing k by scale^2 turns the curvature from per t^2 into per step^2.
    fit.curve = {CurveModel::Parabola, sc.centre + gamma * sc.scale, a, p2 / (sc.scale * sc.scale)};
    fit.chi2 = chi2Of(samples, fit.curve);
    fit.valid = true;
    // The vertex -p1 / 2p2 by the delta method.
    const Vec3 g{0.0, -1.0 / (2.0 * p2), p1 / (2.0 * p2 * p2)};
    double variance = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            variance += g[r] * q->covariance[r][c] * g[c];
    fit.bestSigma = scaledSigma(variance, fit.chi2, samples.size(), sc.scale);
    return fit;
}

ModelFit fitHyperbola(std::span<const CurveSample> samples) {
    ModelFit best;
    if (samples.size() < 3)
        return best;
    const Scaling sc(samples);
    std::vector<Vec3> starts;
    if (const auto v = estimateFromSquares(samples); v && v->hfdAtBest > 0.0 && v->slope > 0.0)
        starts.push_back({v->hfdAtBest, v->hfdAtBest / v->slope / sc.scale, sc.t(v->best)});
    if (const ModelFit p = fitParabola(samples); p.valid)
        starts.push_back({p.curve.hfdAtBest,
                          std::sqrt(p.curve.hfdAtBest / (2.0 * p.curve.shape)) / sc.scale,
                          sc.t(p.curve.best)});
    {
        const auto [lo, hi] = std::minmax_element(
            samples.begin(), samples.end(),
            [](const CurveSample& p, const CurveSample& q) { return p.position < q.position; });
        const auto low = std::min_element(
            samples.begin(), samples.end(),
            [](const CurveSample& p, const CurveSample& q) { return p.hfd < q.hfd; });
        double slope = 0.0; // the steeper of the two ends, px per scaled unit
        for (const auto* end : {&*lo, &*hi}) {
            // dt is zero only when an end is at the same position as the lowest sample, which then
            // gives no slope.
            const double dt = std::abs(sc.t(end->position) - sc.t(low->position));
            if (dt > 0.0)
                slope = std::max(slope, (end->hfd - low->hfd) / dt);
        }
        const double a = 0.9 * low->hfd;
        if (slope > 0.0 && a > 0.0)
            starts.push_back({a, a / slope, sc.t(low->position)});
    }
    // best starts with an infinite chi2, so the first converged start replaces it; on equal chi2
    // the earlier start stays. With none converged, an invalid fit is returned.
    for (const Vec3& start : starts)
        if (const auto fit = levenbergMarquardt(samples, sc, start); fit && fit->chi2 < best.chi2)
            best = *fit;
    return best;
}

CurveFit fitFocusCurve(std::span<const CurveSample> samples) {
    CurveFit result;
    if (samples.size() < 3)
        return result;
    result.hyperbola = fitHyperbola(samples);
    result.parabola = fitParabola(samples);
    // With neither model valid, hasMinimum stays false and beyond stays 0.
    if (!result.anyValid())
        return result;
    // Ties go to the hyperbola, the shape of real optics.
    const ModelFit& chosen =
        result.parabola.chi2 < result.hyperbola.chi2 ? result.parabola : result.hyperbola;
    result.model = chosen.curve.model;
    result.curve = chosen.curve;
    result.bestSigma = chosen.bestSigma;
    // With three samples no degree of freedom is left, and the reduced chi-square is infinite.
    result.reducedChi2 = samples.size() > 3 ? chosen.chi2 / double(samples.size() - 3) : Inf;
    const auto [lo, hi] = std::minmax_element(
        samples.begin(), samples.end(),
        [](const CurveSample& p, const CurveSample& q) { return p.position < q.position; });
    if (result.curve.best < lo->position)
        result.beyond = -1;
    else if (result.curve.best > hi->position)
        result.beyond = +1;
    // A vertex inside the range still needs the F-test before it counts as a minimum.
    result.hasMinimum = result.beyond == 0 && standsOutOfNoise(samples, chosen.chi2);
    return result;
}

} // namespace nuvarel::focus
