#include "analysis/star/HalfFlux.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nuvarel {
namespace {

constexpr int BinsPerPixel = 40;
constexpr int SamplesPerSide = 5;
// Each sub-pixel square, of side 1/5 px, is spread evenly over its radial extent, 1/5 px:
// that spread has the variance of the square's own, so the sub-pixel grid stands for the
// whole pixel area. Point samples alone would add light in steps at the few distinct
// distances of a symmetric grid, and where the half-flux radius falls within a step the
// result would jump by a percent as the star moves by a fifth of a pixel.
constexpr int SpreadBins = BinsPerPixel / SamplesPerSide;
// Pixels this close to the first, coarse r_half are sub-sampled; the others lie wholly
// inside or wholly outside the circle that matters and count whole at their centre. The
// coarse estimate is off by well under a pixel, and a pixel's corner lies 0.71 px out.
constexpr double Band = 2.5;

// What spreading the light over the pixel's box adds to r_half^2 near a Gaussian core.
constexpr double BoxBlur = 2.0 * std::numbers::ln2 / 12.0;

struct Light {
    double dx, dy, d, light;
};

// The radius at which the light added up shell by shell reaches half the total, with the
// last shell's light taken as spread evenly across it.
double halfRadius(const std::vector<double>& shell, double total) {
    const double half = total / 2.0;
    double enclosed = 0.0;
    for (std::size_t k = 0; k < shell.size(); ++k) {
        if (enclosed + shell[k] >= half) {
            const double t = shell[k] > 0.0 ? (half - enclosed) / shell[k] : 0.0;
            return (double(k) + t) / BinsPerPixel;
        }
        enclosed += shell[k];
    }
    return double(shell.size()) / BinsPerPixel;
}

// Each shell's light spread evenly over SpreadBins shells' width centred on it: whole
// shares to the SpreadBins - 1 shells around it and half shares to the two beyond, so the
// light stays centred where it was. Light spread below radius 0 stays in the first shell.
std::vector<double> spread(const std::vector<double>& shell) {
    std::vector<double> out(shell.size() + SpreadBins, 0.0);
    for (std::size_t k = 0; k < shell.size(); ++k) {
        if (shell[k] == 0.0)
            continue;
        const double share = shell[k] / SpreadBins;
        for (int j = -SpreadBins / 2; j <= SpreadBins / 2; ++j) {
            const bool end = j == -SpreadBins / 2 || j == SpreadBins / 2;
            out[std::size_t(std::max<std::ptrdiff_t>(0, std::ptrdiff_t(k) + j))] +=
                end ? share / 2 : share;
        }
    }
    return out;
}

} // namespace

HalfFlux halfFlux(const StarLight& star, double cx, double cy, double aperture) {
    HalfFlux out;
    const auto bins = std::size_t(std::ceil(aperture * BinsPerPixel)) + 1;
    const auto bin = [](double r) { return std::size_t(r * BinsPerPixel); };

    // Pass 1: every pixel counted at its centre, for the total and a first r_half.
    std::vector<Light> pixels;
    pixels.reserve(std::size_t(4 * (aperture + 1) * (aperture + 1)));
    std::vector<double> shell(bins, 0.0);
    const double reach = aperture + 0.75;
    const int top = std::max(star.top(), int(std::floor(cy - reach)));
    const int bottom = std::min(star.bottom(), int(std::ceil(cy + reach)));
    const int left = std::max(star.left(), int(std::floor(cx - reach)));
    const int right = std::min(star.right(), int(std::ceil(cx + reach)));
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > reach * reach)
                continue;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double light = star.at(x, y);
            pixels.push_back({dx, dy, d, light});
            if (d < aperture)
                shell[bin(d)] += light;
        }
    double total = 0.0;
    for (double s : shell)
        total += s;
    if (total <= 0.0)
        return out;
    const double coarse = halfRadius(shell, total);

    // Pass 2: pixels near the coarse r_half sampled over their area.
    std::fill(shell.begin(), shell.end(), 0.0);
    constexpr int n = SamplesPerSide;
    for (const Light& p : pixels) {
        if (std::abs(p.d - coarse) >= Band && std::abs(p.d - aperture) >= 1.0) {
            if (p.d < aperture)
                shell[bin(p.d)] += p.light;
            continue;
        }
        const double share = p.light / (n * n);
        for (int j = 0; j < n; ++j) {
            const double sy = p.dy + (j + 0.5) / n - 0.5;
            for (int i = 0; i < n; ++i) {
                const double sx = p.dx + (i + 0.5) / n - 0.5;
                const double r = std::sqrt(sx * sx + sy * sy);
                if (r < aperture)
                    shell[bin(r)] += share;
            }
        }
    }
    shell = spread(shell);
    total = 0.0;
    for (double s : shell)
        total += s;
    out.flux = total;
    if (total <= 0.0)
        return out;
    const double r = halfRadius(shell, total);
    out.diameter = 2.0 * std::sqrt(std::max(r * r - BoxBlur, r * r / 4));
    return out;
}

} // namespace nuvarel
