/*
 * Fits a Gaussian integrated over each pixel's square to the 7 x 7 pixels around a star and turns
 * the fitted width into a half-flux diameter. misfit scores a centre and width by the residual
 * left after the best amplitude, which is solved in closed form, so only three parameters are
 * searched. coreFitHfd copies the pixels, picks a starting width by a coarse scan, then takes
 * damped Newton steps whose gradient and Hessian come from central differences of misfit.
 */
#include "analysis/star/CoreFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace nuvarel {
namespace {

constexpr int Half = 3; // 7 x 7 pixels
constexpr int Side = 2 * Half + 1;
constexpr double MinSigma = 0.2, MaxSigma = 3.0;

// The share of a Gaussian of sigma s, centred at 0, that falls in the pixel whose centre lies d
// away, as Phi((d + 1/2)/s) - Phi((d - 1/2)/s) written with erf; for d = 0 and s = 0.2 it is
// erf(1.77), about 0.99.
double across(double d, double s) {
    const double k = 1.0 / (s * std::numbers::sqrt2);
    return 0.5 * (std::erf((d + 0.5) * k) - std::erf((d - 0.5) * k));
}

// Element j * Side + i holds the pixel (x0 + i, y0 + j).
struct Core {
    std::array<double, Side * Side> light{};
    int x0 = 0, y0 = 0; // the top-left pixel
};

// The residual sum of squares for a shape, with its best amplitude.
double misfit(const Core& core, double x0, double y0, double s) {
    // The model is separable: pixel (i, j) gets ax[i] * ay[j], so 14 erf pairs serve all 49
    // pixels.
    std::array<double, Side> ax{}, ay{};
    for (int i = 0; i < Side; ++i) {
        ax[std::size_t(i)] = across(core.x0 + i - x0, s);
        ay[std::size_t(i)] = across(core.y0 + i - y0, s);
    }
    double mm = 0, md = 0, dd = 0;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) {
            const double m = ax[std::size_t(i)] * ay[std::size_t(j)];
            const double d = core.light[std::size_t(j * Side + i)];
            mm += m * m;
            md += m * d;
            dd += d * d;
        }
    // Sum (d - A m)^2 is least at A = md / mm, leaving dd - md^2 / mm; with no model light A
    // changes nothing and all of dd remains.
    return mm > 0 ? dd - md * md / mm : dd;
}

} // namespace

std::optional<double> coreFitHfd(const StarLight& light, double cx, double cy) {
    Core core;
    // The box is centred on the rounded centre: cx = 10.6 gives columns 8 to 14.
    core.x0 = int(std::lround(cx)) - Half;
    core.y0 = int(std::lround(cy)) - Half;
    if (core.x0 < light.left() || core.y0 < light.top() || core.x0 + Side - 1 > light.right() ||
        core.y0 + Side - 1 > light.bottom())
        return std::nullopt;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i)
            core.light[std::size_t(j * Side + i)] = light.at(core.x0 + i, core.y0 + j);

    // Levenberg-Marquardt on (x0, y0, s) with a numerical Jacobian of the misfit's pieces:
    // few parameters and 49 pixels, so the plain form is cheap enough.
    // Started from the best width on a coarse scale: near a pixel-sized width the misfit
    // flattens out, and a first step from afar can land where it no longer leads back.
    std::array<double, 3> p{cx, cy, MinSigma};
    double cost = misfit(core, cx, cy, MinSigma);
    // Widths 0.2, 0.22, ... grow by 10 % up to 3.0, 29 in all; on equal misfits the narrower width
    // stays.
    for (double s = MinSigma; s <= MaxSigma; s *= 1.1)
        if (const double c = misfit(core, cx, cy, s); c < cost) {
            cost = c;
            p[2] = s;
        }
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 60; ++iteration) {
        // Gradient and Hessian of the misfit by central differences.
        constexpr double H = 1e-3;
        std::array<double, 3> g{};
        std::array<std::array<double, 3>, 3> hess{};
        const auto at = [&](std::array<double, 3> q) { return misfit(core, q[0], q[1], q[2]); };
        for (std::size_t a = 0; a < 3; ++a) {
            auto up = p, down = p;
            up[a] += H;
            down[a] -= H;
            const double fu = at(up), fd = at(down);
            g[a] = (fu - fd) / (2 * H);
            // The cost at p serves as the middle point, so cost must always match p.
            hess[a][a] = (fu - 2 * cost + fd) / (H * H);
            for (std::size_t b = a + 1; b < 3; ++b) {
                auto pp = p, pm = p, mp = p, mm = p;
                pp[a] += H, pp[b] += H, pm[a] += H, pm[b] -= H;
                mp[a] -= H, mp[b] += H, mm[a] -= H, mm[b] -= H;
                hess[a][b] = hess[b][a] = (at(pp) - at(pm) - at(mp) + at(mm)) / (4 * H * H);
            }
        }
        bool improved = false;
        for (int tries = 0; tries < 10 && !improved; ++tries) {
            auto m = hess;
            for (std::size_t a = 0; a < 3; ++a)
                m[a][a] += lambda * std::max(std::abs(hess[a][a]), 1e-9);
            // Solve m d = -g by Cramer's rule.
            const auto det3 = [](const std::array<std::array<double, 3>, 3>& k) {
                return k[0][0] * (k[1][1] * k[2][2] - k[1][2] * k[2][1]) -
                       k[0][1] * (k[1][0] * k[2][2] - k[1][2] * k[2][0]) +
                       k[0][2] * (k[1][0] * k[2][1] - k[1][1] * k[2][0]);
            };
            const double det = det3(m);
            if (!(std::abs(det) > 0)) {
                lambda *= 10;
                continue;
            }
            std::array<double, 3> step{};
            for (std::size_t c = 0; c < 3; ++c) {
                auto k = m;
                for (std::size_t r = 0; r < 3; ++r)
                    k[r][c] = -g[r];
                step[c] = det3(k) / det;
            }
            std::array<double, 3> next{p[0] + step[0], p[1] + step[1],
                                       std::clamp(p[2] + step[2], MinSigma, MaxSigma)};
            const double c = at(next);
            if (c < cost) {
                // A tiny decrease is still taken but counts as converged: iteration = 60 ends the
                // outer loop after this pass, and improved = true keeps the break below from being
                // taken.
                improved = std::abs(cost - c) > 1e-12 * (1 + cost);
                p = next;
                cost = c;
                lambda = std::max(lambda / 10, 1e-9);
                if (!improved)
                    iteration = 60; // converged
                improved = true;
            } else {
                // A worse step is refused with tenfold damping; ten refusals in a row end the fit.
                lambda *= 10;
            }
        }
        if (!improved)
            break;
    }
    // A width at either bound, including the scan's lowest, means no interior optimum was found.
    if (p[2] <= MinSigma || p[2] >= MaxSigma || std::hypot(p[0] - cx, p[1] - cy) > 1.5)
        return std::nullopt;
    // With s = 0.45: 2 sqrt(1.386 x (0.2025 + 0.0833)) = 1.26 px.
    return 2 * std::sqrt(2 * std::numbers::ln2 * (p[2] * p[2] + 1.0 / 12));
}

} // namespace nuvarel
