// The maths, its sources and the conventions are set out in SpikeFit.h.

#include "analysis/bahtinov/SpikeFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace nuvarel {
namespace {

constexpr double MinWidth = 0.25; // px; narrower than this a line is a row of hot pixels
constexpr int MaxIterations = 60;
// A line's light is counted out to this many widths; exp(-18) is below any level.
constexpr double Reach = 6.0;
constexpr double NodeSpacing = 10.0; // px along the spike
constexpr int MaxSegments = 6;
constexpr double Smoothness = 1.0; // levels² per level² of node difference

struct Pixel {
    double u, v, value;
};

// Where each line's parameters sit: s, θ, p, then its amplitude nodes.
struct Layout {
    int base = 0;
    int nodes = 0;
    double t0 = 0.0;    // |t| of the first node
    double step = 1.0;  // between nodes
    double reach = 0.0; // |t| of the last node
};
constexpr int Width = 0, Angle = 1, Offset = 2, Nodes = 3;

struct Normal {
    std::vector<double> h; // JᵀJ, n x n
    std::vector<double> g; // Jᵀr
    double rss = 0.0;
};

Normal accumulate(const std::vector<Pixel>& pixels, const std::vector<Layout>& layout,
                  const std::vector<double>& params) {
    const int n = int(params.size());
    Normal out{std::vector<double>(static_cast<std::size_t>(n * n), 0.0),
               std::vector<double>(static_cast<std::size_t>(n), 0.0), 0.0};
    std::vector<double> sine, cosine;
    for (const Layout& l : layout) {
        sine.push_back(std::sin(params[std::size_t(l.base + Angle)]));
        cosine.push_back(std::cos(params[std::size_t(l.base + Angle)]));
    }
    std::vector<double> jac(static_cast<std::size_t>(n));
    // The parameters a pixel depends on: the background and five of each line near it.
    std::vector<int> activeStore(1 + 5 * layout.size());
    std::vector<double> jacobianStore(activeStore.size());
    int* const active = activeStore.data();
    double* const jacs = jacobianStore.data(); // the Jacobian at `active`
    double* const h = out.h.data();
    for (const Pixel& px : pixels) {
        double model = params[0];
        jac[0] = 1.0;
        active[0] = 0;
        int count = 1;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const Layout& l = layout[i];
            const double* q = params.data() + l.base;
            const double s = q[Width], p = q[Offset];
            const double delta = -px.u * sine[i] + px.v * cosine[i] - p;
            if (std::abs(delta) > Reach * s)
                continue;
            const double t = px.u * cosine[i] + px.v * sine[i];
            // The amplitude between the two nodes around |t|, constant beyond the ends.
            const double pos = (std::abs(t) - l.t0) / l.step;
            const bool inside = pos > 0.0 && pos < l.nodes - 1;
            const int k = std::clamp(int(pos), 0, l.nodes - 2);
            const double f = std::clamp(pos - k, 0.0, 1.0);
            const double a0 = q[Nodes + k], a1 = q[Nodes + k + 1];
            const double a = a0 * (1.0 - f) + a1 * f;
            const double da = inside ? (a1 - a0) / l.step : 0.0; // dA/d|t|
            const double e = std::exp(-delta * delta / (2.0 * s * s));
            const double slope = a * e * delta / (s * s); // -dg/dδ
            model += a * e;
            jac[std::size_t(l.base + Width)] = slope * delta / s;
            // dδ/dθ = -t and d|t|/dθ = sign(t) (δ + p).
            jac[std::size_t(l.base + Angle)] =
                slope * t + da * (t < 0.0 ? -1.0 : 1.0) * (delta + p) * e;
            jac[std::size_t(l.base + Offset)] = slope;
            jac[std::size_t(l.base + Nodes + k)] = (1.0 - f) * e;
            jac[std::size_t(l.base + Nodes + k + 1)] = f * e;
            for (int j : {Width, Angle, Offset, Nodes + k, Nodes + k + 1})
                active[count++] = l.base + j;
        }
        const double r = px.value - model;
        out.rss += r * r;
        for (int a = 0; a < count; ++a)
            jacs[a] = jac[std::size_t(active[a])];
        for (int a = 0; a < count; ++a) {
            const double ja = jacs[a];
            out.g[std::size_t(active[a])] += ja * r;
            // Upper triangle only: `active` runs in ascending order.
            double* row = h + std::ptrdiff_t(active[a]) * n;
            for (int b = a; b < count; ++b)
                row[active[b]] += ja * jacs[b];
        }
    }
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            out.h[std::size_t(b * n + a)] = out.h[std::size_t(a * n + b)];
    // A weak pull of neighbouring nodes together, worth one pixel's residual per step:
    // next to the core, where all lines overlap, the data alone cannot share the light out.
    for (const Layout& l : layout)
        for (int k = 0; k + 1 < l.nodes; ++k) {
            const int a = l.base + Nodes + k, b = a + 1;
            const double d = params[std::size_t(b)] - params[std::size_t(a)];
            out.rss += Smoothness * d * d;
            out.g[std::size_t(a)] += Smoothness * d;
            out.g[std::size_t(b)] -= Smoothness * d;
            out.h[std::size_t(a * n + a)] += Smoothness;
            out.h[std::size_t(b * n + b)] += Smoothness;
            out.h[std::size_t(a * n + b)] -= Smoothness;
            out.h[std::size_t(b * n + a)] -= Smoothness;
        }
    return out;
}

// Solves m x = rhs for a symmetric positive definite m (Cholesky); false if it is not.
bool solve(std::vector<double> m, std::vector<double>& rhs) {
    const int n = int(rhs.size());
    for (int j = 0; j < n; ++j) {
        double d = m[std::size_t(j * n + j)];
        for (int k = 0; k < j; ++k)
            d -= m[std::size_t(j * n + k)] * m[std::size_t(j * n + k)];
        if (!(d > 0.0))
            return false;
        d = std::sqrt(d);
        m[std::size_t(j * n + j)] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = m[std::size_t(i * n + j)];
            for (int k = 0; k < j; ++k)
                s -= m[std::size_t(i * n + k)] * m[std::size_t(j * n + k)];
            m[std::size_t(i * n + j)] = s / d;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = rhs[std::size_t(i)];
        for (int k = 0; k < i; ++k)
            s -= m[std::size_t(i * n + k)] * rhs[std::size_t(k)];
        rhs[std::size_t(i)] = s / m[std::size_t(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = rhs[std::size_t(i)];
        for (int k = i + 1; k < n; ++k)
            s -= m[std::size_t(k * n + i)] * rhs[std::size_t(k)];
        rhs[std::size_t(i)] = s / m[std::size_t(i * n + i)];
    }
    return true;
}

bool plausible(const std::vector<Layout>& layout, const std::vector<double>& params) {
    return std::all_of(layout.begin(), layout.end(), [&](const Layout& l) {
        return params[std::size_t(l.base + Width)] >= MinWidth &&
               std::isfinite(params[std::size_t(l.base + Angle)]);
    });
}

// The unsaturated samples within `band` px of any starting line.
std::vector<Pixel> bandPixels(const std::vector<RingSample>& samples,
                              const std::vector<SpikeLine>& start, double band) {
    std::vector<std::array<double, 3>> lines; // sin, cos, offset
    for (const SpikeLine& l : start)
        lines.push_back({std::sin(l.angle), std::cos(l.angle), l.offset});
    std::vector<Pixel> pixels;
    for (const RingSample& s : samples) {
        if (s.saturated)
            continue;
        const bool near = std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return std::abs(-s.u * l[0] + s.v * l[1] - l[2]) <= band;
        });
        if (near)
            pixels.push_back({s.u, s.v, s.residual});
    }
    return pixels;
}

// The parameters in order (the background, then each line's s, θ, p and its amplitude
// nodes, spread over the stretch of the line the pixels cover) and where each line's sit;
// nothing when a line has no stretch of pixels.
struct Start {
    std::vector<Layout> layout;
    std::vector<double> params{0.0};
};

std::optional<Start> startingPoint(const std::vector<Pixel>& pixels,
                                   const std::vector<SpikeLine>& start, double band) {
    Start out;
    for (const SpikeLine& l : start) {
        const double sine = std::sin(l.angle), cosine = std::cos(l.angle);
        double lo = HUGE_VAL, hi = 0.0;
        for (const Pixel& px : pixels)
            if (std::abs(-px.u * sine + px.v * cosine - l.offset) <= band) {
                const double t = std::abs(px.u * cosine + px.v * sine);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        if (!(hi > lo))
            return std::nullopt;
        const int segments = std::clamp(int(std::lround((hi - lo) / NodeSpacing)), 1, MaxSegments);
        out.layout.push_back({int(out.params.size()), segments + 1, lo, (hi - lo) / segments, hi});
        out.params.insert(out.params.end(), {l.width, l.angle, l.offset});
        out.params.insert(out.params.end(), std::size_t(segments + 1), l.amplitude);
    }
    return out;
}

// Levenberg-Marquardt from `params`, which it leaves at the solution; the normal equations
// there, or nothing when it does not converge.
std::optional<Normal> levenbergMarquardt(const std::vector<Pixel>& pixels,
                                         const std::vector<Layout>& layout,
                                         std::vector<double>& params) {
    const int n = int(params.size());
    Normal normal = accumulate(pixels, layout, params);
    double lambda = 1e-3;
    for (int iteration = 0; iteration < MaxIterations; ++iteration) {
        std::vector<double> damped = normal.h;
        for (int i = 0; i < n; ++i)
            damped[std::size_t(i * n + i)] *= 1.0 + lambda;
        std::vector<double> step = normal.g;
        std::vector<double> trial = params;
        bool ok = solve(damped, step);
        if (ok) {
            for (int i = 0; i < n; ++i)
                trial[std::size_t(i)] += step[std::size_t(i)];
            ok = plausible(layout, trial);
        }
        Normal next;
        if (ok) {
            next = accumulate(pixels, layout, trial);
            ok = next.rss < normal.rss;
        }
        if (!ok) {
            lambda *= 10.0;
            if (lambda > 1e8)
                return std::nullopt;
            continue;
        }
        const double gain = (normal.rss - next.rss) / std::max(next.rss, 1e-300);
        params = std::move(trial);
        normal = std::move(next);
        lambda = std::max(lambda / 10.0, 1e-9);
        // Done when no line moves by more than a thousandth of a pixel within the window, or
        // the sum of squares by a millionth (on faint spikes, far below their noise).
        const bool small = std::all_of(layout.begin(), layout.end(), [&](const Layout& l) {
            return std::abs(step[std::size_t(l.base + Angle)]) * l.reach < 1e-3 &&
                   std::abs(step[std::size_t(l.base + Offset)]) < 1e-3;
        });
        if (small || gain < 1e-6)
            return normal;
    }
    return std::nullopt;
}

// The covariance σ² (JᵀJ)⁻¹, σ² = RSS / (N - parameters); nothing when JᵀJ is singular.
std::optional<std::vector<double>> covariance(const Normal& normal, int pixels) {
    const int n = int(normal.g.size());
    const double variance = normal.rss / double(pixels - n);
    std::vector<double> inverse(static_cast<std::size_t>(n * n));
    for (int c = 0; c < n; ++c) {
        std::vector<double> unit(static_cast<std::size_t>(n), 0.0);
        unit[std::size_t(c)] = 1.0;
        if (!solve(normal.h, unit))
            return std::nullopt;
        for (int r = 0; r < n; ++r)
            inverse[std::size_t(r * n + c)] = variance * unit[std::size_t(r)];
    }
    return inverse;
}

// Each line as found, with one direction in [0, π) (turning a line by π reverses its
// normal, and so the sign of its offset), its amplitude and how clearly that stands out,
// and the covariance of the lines' (θ, p).
void describeLines(SpikeFit& fit, const std::vector<Layout>& layout,
                   const std::vector<double>& params, const std::vector<double>& inverse) {
    const int n = int(params.size());
    auto cov = [&](int a, int b) { return inverse[std::size_t(a * n + b)]; };
    std::vector<double> flip;
    for (const Layout& l : layout) {
        const double* q = params.data() + l.base;
        // The amplitude is the nodes' mean weighted by their inverse variance, so the
        // crowded part next to the core counts little.
        SpikeLine line{q[Angle], q[Offset], 0.0, q[Width]};
        std::vector<double> weight;
        double total = 0.0;
        for (int a = 0; a < l.nodes; ++a) {
            weight.push_back(1.0 / cov(l.base + Nodes + a, l.base + Nodes + a));
            total += weight.back();
        }
        double meanVariance = 0.0;
        for (int a = 0; a < l.nodes; ++a) {
            line.amplitude += weight[std::size_t(a)] / total * q[Nodes + a];
            for (int b = 0; b < l.nodes; ++b)
                meanVariance += weight[std::size_t(a)] * weight[std::size_t(b)] / (total * total) *
                                cov(l.base + Nodes + a, l.base + Nodes + b);
        }
        line.angle = std::fmod(line.angle, 2.0 * std::numbers::pi);
        if (line.angle < 0.0)
            line.angle += 2.0 * std::numbers::pi;
        flip.push_back(1.0);
        if (line.angle >= std::numbers::pi) {
            line.angle -= std::numbers::pi;
            line.offset = -line.offset;
            flip.back() = -1.0;
        }
        fit.lines.push_back(line);
        fit.amplitudeSnr.push_back(meanVariance > 0.0 ? line.amplitude / std::sqrt(meanVariance)
                                                      : 0.0);
    }
    const int lines = int(layout.size());
    fit.geometryCovariance.assign(static_cast<std::size_t>(4 * lines * lines), 0.0);
    for (int a = 0; a < 2 * lines; ++a)
        for (int b = 0; b < 2 * lines; ++b) {
            // Index 2i is θ_i, 2i + 1 is p_i.
            const int pa = layout[std::size_t(a / 2)].base + Angle + a % 2;
            const int pb = layout[std::size_t(b / 2)].base + Angle + b % 2;
            const double sa = a % 2 == 1 ? flip[std::size_t(a / 2)] : 1.0;
            const double sb = b % 2 == 1 ? flip[std::size_t(b / 2)] : 1.0;
            fit.geometryCovariance[std::size_t(a * 2 * lines + b)] = sa * sb * cov(pa, pb);
        }
}

} // namespace

SpikeFit fitSpikes(const std::vector<RingSample>& samples, const std::vector<SpikeLine>& start,
                   double band) {
    SpikeFit fit;
    const std::vector<Pixel> pixels = bandPixels(samples, start, band);
    std::optional<Start> from = startingPoint(pixels, start, band);
    if (!from || int(pixels.size()) <= 2 * int(from->params.size()))
        return fit;
    const std::optional<Normal> solution = levenbergMarquardt(pixels, from->layout, from->params);
    if (!solution)
        return fit;
    const std::optional<std::vector<double>> inverse = covariance(*solution, int(pixels.size()));
    if (!inverse)
        return fit;
    describeLines(fit, from->layout, from->params, *inverse);
    fit.converged = true;
    return fit;
}

} // namespace nuvarel
