// The maths, its sources and the conventions are set out in StarSurroundings.h.

#include "analysis/bahtinov/StarSurroundings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace nuvarel {
namespace {

constexpr int Levels = 256;
constexpr double MadToSigma = 1.4826;
// 8-bit rounding alone leaves σ = 0.29; a floor keeps thresholds sane on a noiseless frame.
constexpr double NoiseFloor = 0.5;
constexpr double StarSnr = 10.0;
constexpr int BoxHalf = 3;
// The core ends where the round profile has fallen to this share of the peak above sky,
// plus a margin for the pixel the edge falls in.
constexpr double CoreFraction = 0.25;
constexpr double CoreMargin = 1.5;
constexpr int CentroidReach = 6;
constexpr int RingReach = 16;

using Histogram = std::array<std::uint32_t, Levels>;

// The median of integer levels, each spread evenly over level ± 0.5.
double histogramMedian(const Histogram& counts) {
    std::uint64_t total = 0;
    for (std::uint32_t c : counts)
        total += c;
    if (total == 0)
        return 0.0;
    const double half = double(total) / 2.0;
    double below = 0.0;
    for (int v = 0; v < Levels; ++v) {
        if (counts[v] > 0 && below + counts[v] >= half)
            return v - 0.5 + (half - below) / counts[v];
        below += counts[v];
    }
    return Levels - 1;
}

// σ from the median absolute deviation about the histogram's median.
double histogramSigma(const Histogram& counts, double median) {
    std::array<int, Levels> byDeviation;
    for (int v = 0; v < Levels; ++v)
        byDeviation[v] = v;
    std::sort(byDeviation.begin(), byDeviation.end(),
              [&](int a, int b) { return std::abs(a - median) < std::abs(b - median); });
    std::uint64_t total = 0;
    for (std::uint32_t c : counts)
        total += c;
    std::uint64_t seen = 0;
    for (int v : byDeviation) {
        seen += counts[v];
        if (2 * seen >= total)
            return MadToSigma * std::abs(v - median);
    }
    return 0.0;
}

double medianOf(std::vector<float>& values) {
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The median of each ring, indexed by radius; a ring without pixels (inside the samples,
// or past the picture's edge) takes its nearest neighbour's. One more entry at the end, so
// any radius up to the last ring interpolates.
std::vector<double> ringMedians(const std::vector<Histogram>& rings) {
    std::vector<double> profile(rings.size() + 1, 0.0);
    std::vector<bool> filled(rings.size(), false);
    for (std::size_t k = 0; k < rings.size(); ++k) {
        filled[k] = std::any_of(rings[k].begin(), rings[k].end(), [](auto c) { return c > 0; });
        if (filled[k])
            profile[k] = histogramMedian(rings[k]);
    }
    const auto first = std::find(filled.begin(), filled.end(), true);
    if (first == filled.end())
        return profile;
    for (std::size_t k = std::size_t(first - filled.begin()); k-- > 0;)
        profile[k] = profile[k + 1];
    for (std::size_t k = 1; k < rings.size(); ++k)
        if (!filled[k])
            profile[k] = profile[k - 1];
    profile[rings.size()] = profile[rings.size() - 1];
    return profile;
}

// Residuals against the profile, linear between ring centres.
void subtractProfile(StarSurroundings& star, const std::vector<double>& profile) {
    for (RingSample& s : star.samples) {
        const double r = std::sqrt(double(s.u) * s.u + double(s.v) * s.v);
        const auto k = std::min(std::size_t(r), profile.size() - 2);
        const double t = r - double(k);
        s.residual = float(s.level - (profile[k] * (1.0 - t) + profile[k + 1] * t));
    }
}

// Every ring's median is taken away, so the residuals' median is 0 and the median
// absolute deviation is the median of their sizes.
double residualNoise(const StarSurroundings& star) {
    std::vector<float> sizes;
    sizes.reserve(star.samples.size());
    for (const RingSample& s : star.samples)
        sizes.push_back(std::abs(s.residual));
    return std::max(NoiseFloor, MadToSigma * medianOf(sizes));
}

} // namespace

std::optional<StarSurroundings> surroundStar(const IntensityView& picture, int x, int y, int radius,
                                             int search) {
    const int reach = radius + search;
    if (picture.width < 3 || picture.height < 3 || radius < 4 || std::int64_t(x) < -reach ||
        std::int64_t(y) < -reach || std::int64_t(x) > std::int64_t(picture.width) + reach ||
        std::int64_t(y) > std::int64_t(picture.height) + reach)
        return std::nullopt;
    // Sky and noise of the whole neighbourhood: the star and its spikes are a small part.
    const int bx0 = std::max(0, x - reach), bx1 = std::min(picture.width - 1, x + reach);
    const int by0 = std::max(0, y - reach), by1 = std::min(picture.height - 1, y + reach);
    if (bx0 > bx1 || by0 > by1)
        return std::nullopt;
    Histogram box{};
    for (int yy = by0; yy <= by1; ++yy)
        for (int xx = bx0; xx <= bx1; ++xx)
            ++box[picture.at(xx, yy)];
    const double sky = histogramMedian(box);
    const double boxNoise = std::max(NoiseFloor, histogramSigma(box, sky));

    // The star is where a 7 x 7 box holds the most light: a hot pixel does not pass for it,
    // and neither does a saturated spike, which is thinner than the core.
    int best = -1, bx = 0, by = 0, nearest = 0;
    const int x0 = std::max(BoxHalf, x - search),
              x1 = std::min(picture.width - 1 - BoxHalf, x + search);
    const int y0 = std::max(BoxHalf, y - search),
              y1 = std::min(picture.height - 1 - BoxHalf, y + search);
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            int sum = 0;
            for (int dy = -BoxHalf; dy <= BoxHalf; ++dy)
                for (int dx = -BoxHalf; dx <= BoxHalf; ++dx)
                    sum += picture.at(xx + dx, yy + dy);
            const int d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
            if (sum > best || (sum == best && d2 < nearest)) {
                best = sum;
                bx = xx;
                by = yy;
                nearest = d2;
            }
        }
    constexpr int BoxPixels = (2 * BoxHalf + 1) * (2 * BoxHalf + 1);
    if (best < 0 || double(best) / BoxPixels - sky < StarSnr * boxNoise / (2 * BoxHalf + 1))
        return std::nullopt;

    StarSurroundings star;
    star.sky = sky;
    star.peak = 0.0;
    for (int dy = -BoxHalf; dy <= BoxHalf; ++dy)
        for (int dx = -BoxHalf; dx <= BoxHalf; ++dx)
            star.peak = std::max<double>(star.peak, picture.at(bx + dx, by + dy));

    // First the centroid of all pixels above half the peak within a wide disc, recentred a
    // few times: the middle of an out-of-focus star's ring, whose centre is dark. Then, on
    // a bright centre, the centroid of the connected pixels above half the peak close to
    // it: the top of a clipped core is flat, so its middle is found from its extent, and
    // spikes on it are cut evenly.
    const double half = sky + (star.peak - sky) / 2.0;
    double cx = bx, cy = by;
    for (int pass = 0; pass < 3; ++pass) {
        double sw = 0.0, swx = 0.0, swy = 0.0;
        const int qx0 = std::max(0, int(cx) - RingReach),
                  qx1 = std::min(picture.width - 1, int(cx) + RingReach + 1);
        const int qy0 = std::max(0, int(cy) - RingReach),
                  qy1 = std::min(picture.height - 1, int(cy) + RingReach + 1);
        for (int qy = qy0; qy <= qy1; ++qy)
            for (int qx = qx0; qx <= qx1; ++qx) {
                const double level = picture.at(qx, qy);
                const double dx = qx - cx, dy = qy - cy;
                if (level < half || dx * dx + dy * dy > RingReach * RingReach)
                    continue;
                sw += level - sky;
                swx += (level - sky) * qx;
                swy += (level - sky) * qy;
            }
        if (sw <= 0.0)
            break;
        cx = swx / sw;
        cy = swy / sw;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const int px = int(std::lround(cx)), py = int(std::lround(cy));
        if (picture.at(px, py) < half)
            break;
        constexpr int Side = 2 * CentroidReach + 1;
        std::array<bool, Side * Side> seen{};
        std::vector<std::pair<int, int>> todo{{px, py}};
        seen[CentroidReach * Side + CentroidReach] = true;
        double sw = 0.0, swx = 0.0, swy = 0.0;
        while (!todo.empty()) {
            const auto [qx, qy] = todo.back();
            todo.pop_back();
            const double w = picture.at(qx, qy) - sky;
            sw += w;
            swx += w * qx;
            swy += w * qy;
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = qx + dx, ny = qy + dy;
                const int ix = nx - px + CentroidReach, iy = ny - py + CentroidReach;
                if (ix < 0 || iy < 0 || ix >= Side || iy >= Side || !picture.contains(nx, ny))
                    continue;
                if (seen[iy * Side + ix] || picture.at(nx, ny) < half)
                    continue;
                seen[iy * Side + ix] = true;
                todo.push_back({nx, ny});
            }
        }
        cx = swx / sw;
        cy = swy / sw;
    }
    star.centreX = cx;
    star.centreY = cy;

    // The round profile: the median of each one-pixel ring about the centre.
    const int rings = radius + 1;
    std::vector<Histogram> ringCounts(std::size_t(rings), Histogram{});
    const int wx0 = std::max(0, int(std::floor(star.centreX)) - radius);
    const int wx1 = std::min(picture.width - 1, int(std::ceil(star.centreX)) + radius);
    const int wy0 = std::max(0, int(std::floor(star.centreY)) - radius);
    const int wy1 = std::min(picture.height - 1, int(std::ceil(star.centreY)) + radius);
    for (int yy = wy0; yy <= wy1; ++yy)
        for (int xx = wx0; xx <= wx1; ++xx) {
            const double dx = xx - star.centreX, dy = yy - star.centreY;
            const int ring = int(std::sqrt(dx * dx + dy * dy) + 0.5);
            if (ring < rings)
                ++ringCounts[std::size_t(ring)][picture.at(xx, yy)];
        }
    const std::vector<double> profile = ringMedians(ringCounts);

    int edge = 1;
    while (edge < rings && profile[std::size_t(edge)] - sky >= CoreFraction * (star.peak - sky))
        ++edge;
    star.coreRadius = edge + CoreMargin;
    star.radius = radius;
    if (star.coreRadius > radius / 2.0)
        return std::nullopt;

    star.samples.reserve(std::size_t((wx1 - wx0 + 1) * (wy1 - wy0 + 1)));
    for (int yy = wy0; yy <= wy1; ++yy)
        for (int xx = wx0; xx <= wx1; ++xx) {
            const double u = xx - star.centreX, v = star.centreY - yy;
            const double r2 = u * u + v * v;
            if (r2 < star.coreRadius * star.coreRadius || r2 > double(radius) * radius)
                continue;
            const std::uint8_t level = picture.at(xx, yy);
            star.samples.push_back({float(u), float(v), 0.0f, level, level == Levels - 1});
        }
    if (star.samples.size() < 16)
        return std::nullopt;
    subtractProfile(star, profile);
    star.noise = residualNoise(star);
    return star;
}

void reprofile(StarSurroundings& star, const std::function<bool(const RingSample&)>& keep) {
    const int rings = int(star.radius) + 1;
    std::vector<Histogram> kept(std::size_t(rings), Histogram{});
    std::vector<Histogram> all(std::size_t(rings), Histogram{});
    for (const RingSample& s : star.samples) {
        const auto ring = std::size_t(std::sqrt(s.u * s.u + s.v * s.v) + 0.5f);
        if (ring >= std::size_t(rings))
            continue;
        ++all[ring][s.level];
        if (keep(s))
            ++kept[ring][s.level];
    }
    // A ring wholly on the spikes keeps its median of everything.
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (std::all_of(kept[k].begin(), kept[k].end(), [](auto c) { return c == 0; }))
            kept[k] = all[k];
    subtractProfile(star, ringMedians(kept));
}

} // namespace nuvarel
