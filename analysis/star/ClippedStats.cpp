/*
 * Finds robust sky statistics from histograms and from float frames. clippedStats repeatedly
 * narrows an inclusive bin range around the range's median, using moments over that range, until
 * the range settles. groupedMedian and medianDeviation are the interpolated median and the median
 * distance used for its first spread. frameSky samples 2 x 2 cells of a frame, takes each colour
 * site's median with nth_element, and measures noise from deviations against each value's own
 * site.
 */
#include "analysis/star/ClippedStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvarel {
namespace {

constexpr double ClipSigmas = 3.0;
constexpr int MaxRounds = 20;

struct Moments {
    double count = 0, sum = 0, sumSquares = 0;
    double mean() const { return sum / count; }
    // The max with 0 keeps rounding in sumSquares / count - mean² from giving a negative variance.
    double sigma() const { return std::sqrt(std::max(0.0, sumSquares / count - mean() * mean())); }
};

// Bin i stands for the value i, weighted by its count, over the inclusive range lo..hi.
Moments moments(std::span<const std::uint32_t> h, std::size_t lo, std::size_t hi) {
    Moments m;
    for (std::size_t i = lo; i <= hi; ++i) {
        const double n = h[i];
        m.count += n;
        m.sum += n * double(i);
        m.sumSquares += n * double(i) * double(i);
    }
    return m;
}

// The median of the values in bins lo..hi, halfway between the two middle values when the
// count is even.
double median(std::span<const std::uint32_t> h, std::size_t lo, std::size_t hi, double count) {
    // The 0-based ranks of the middle values. A count of 4 gives ranks 1 and 2; a count of 5 gives
    // rank 2 twice.
    const double lower = std::floor((count - 1) / 2), upper = std::ceil((count - 1) / 2);
    double seen = 0;
    double a = -1;
    for (std::size_t i = lo; i <= hi; ++i) {
        seen += h[i];
        // a is the first bin whose running count passes the lower rank. The return fires at the
        // bin that passes the upper rank, which may be the same bin.
        if (a < 0 && seen > lower)
            a = double(i);
        if (seen > upper)
            return (a + double(i)) / 2;
    }
    return double(hi);
}

} // namespace

ClippedStats clippedStats(std::span<const std::uint32_t> histogram) {
    ClippedStats out;
    if (histogram.empty())
        return out;
    std::size_t lo = 0, hi = histogram.size() - 1;
    Moments m = moments(histogram, lo, hi);
    // An all-zero histogram returns every field as 0.
    if (m.count == 0)
        return out;
    for (int round = 0; round < MaxRounds; ++round) {
        const double centre = median(histogram, lo, hi, m.count);
        // The first round's spread comes from the median absolute deviation: a standard
        // deviation over star light as well would keep all of it.
        const double spread =
            round == 0 ? std::max(MadToSigma * medianDeviation(histogram, centre), 1.0) : m.sigma();
        const double reach = ClipSigmas * spread;
        // Example: centre 100 and spread 5 give a reach of 15 and keep bins 85..115, cut to the
        // histogram.
        const auto newLo = std::size_t(std::max(0.0, std::ceil(centre - reach)));
        const auto newHi =
            std::size_t(std::min(double(histogram.size() - 1), std::floor(centre + reach)));
        // The loop stops on an unchanged range, on an empty one, or after MaxRounds.
        if ((newLo == lo && newHi == hi) || newLo > newHi)
            break;
        const Moments next = moments(histogram, newLo, newHi);
        // A range with no values keeps the previous one's moments.
        if (next.count == 0)
            break;
        lo = newLo;
        hi = newHi;
        m = next;
    }
    out.mean = m.mean();
    out.sigma = m.sigma();
    out.kept = std::uint32_t(m.count);
    // Counts only the values above the final range; values clipped below lo are not counted
    // anywhere.
    for (std::size_t i = hi + 1; i < histogram.size(); ++i)
        out.clippedHigh += histogram[i];
    return out;
}

double groupedMedian(std::span<const std::uint32_t> histogram) {
    std::uint64_t total = 0;
    for (std::uint32_t c : histogram)
        total += c;
    if (total == 0)
        return 0.0;
    const double half = double(total) / 2.0;
    double below = 0.0;
    for (std::size_t v = 0; v < histogram.size(); ++v) {
        // Example: 3 values in bin 10 and 1 in bin 11 give a total of 4 and a half of 2. Bin 10
        // reaches 2, so the result is 9.5 + 2/3 ≈ 10.17.
        if (histogram[v] > 0 && below + histogram[v] >= half)
            return double(v) - 0.5 + (half - below) / histogram[v];
        below += histogram[v];
    }
    return double(histogram.size() - 1);
}

double medianDeviation(std::span<const std::uint32_t> histogram, double centre) {
    std::uint64_t total = 0;
    for (std::uint32_t c : histogram)
        total += c;
    if (total == 0)
        return 0.0;
    // Walk outwards from the centre, the nearer of the next bin below and above first;
    // bins as far on both sides count together.
    const auto n = std::ptrdiff_t(histogram.size());
    // The walk starts on the bins either side of centre. A centre beyond either end starts from
    // that end only.
    std::ptrdiff_t below = std::ptrdiff_t(std::floor(centre)), above = below + 1;
    if (below >= n) {
        below = n - 1;
        above = n;
    } else if (above < 0) {
        below = -1;
        above = 0;
    }
    std::uint64_t seen = 0;
    while (below >= 0 || above < n) {
        const double down = below >= 0 ? centre - double(below) : HUGE_VAL;
        const double up = above < n ? double(above) - centre : HUGE_VAL;
        const double deviation = std::min(down, up);
        // With equal distances both bins are taken at once. For example, centre 10.5 takes bins 10
        // and 11 together at 0.5.
        if (down == deviation)
            seen += histogram[std::size_t(below--)];
        if (up == deviation)
            seen += histogram[std::size_t(above++)];
        // The result is the distance of the step that reaches half the total, not interpolated
        // within a bin.
        if (2 * seen >= total)
            return deviation;
    }
    return 0.0;
}

namespace {

float medianOf(std::vector<float>& values) {
    if (values.empty())
        return 0.0f;
    // Takes the upper of the two middle values for an even count, and reorders `values` in doing
    // so.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

FrameSky frameSky(std::span<const float> pixels, int width, int height, std::size_t cells) {
    FrameSky sky;
    // Bad dimensions or too few pixels return an all-zero FrameSky.
    if (width <= 0 || height <= 0 || pixels.size() < std::size_t(width) * std::size_t(height))
        return sky;
    const auto w = std::size_t(width);
    std::array<std::vector<float>, 4> sites;
    if (width < 2 || height < 2) {
        for (std::size_t i = 0; i < w * std::size_t(height); ++i)
            sites[0].push_back(pixels[i]);
    } else {
        // Cells `step` apart both ways: about `cells` of them, never more than the frame has.
        const std::size_t across = w / 2, down = std::size_t(height) / 2;
        // Example: a 4000 x 3000 frame has 2000 x 1500 cells; sqrt(3,000,000 / 65536) ≈ 6.77 gives
        // a step of 7. That reads 286 x 215 = 61,490 cells, within `cells`.
        const auto step = std::max<std::size_t>(
            1, std::size_t(std::ceil(std::sqrt(double(across) * double(down) /
                                               double(std::max<std::size_t>(cells, 1))))));
        for (auto& s : sites)
            s.reserve((across / step + 1) * (down / step + 1));
        for (std::size_t cy = 0; cy < down; cy += step) {
            // Cell (cx, cy) starts at pixel (2cx, 2cy). cell[w] and cell[w + 1] lie on the next
            // row, so the sites follow the (y % 2) * 2 + x % 2 order of FrameSky::site.
            const float* row = pixels.data() + 2 * cy * w;
            for (std::size_t cx = 0; cx < across; cx += step) {
                const float* cell = row + 2 * cx;
                sites[0].push_back(cell[0]);
                sites[1].push_back(cell[1]);
                sites[2].push_back(cell[w]);
                sites[3].push_back(cell[w + 1]);
            }
        }
    }
    std::vector<float> all;
    for (std::size_t s = 0; s < 4; ++s) {
        sky.site[s] = medianOf(sites[s]);
        all.insert(all.end(), sites[s].begin(), sites[s].end());
    }
    if (sites[1].empty()) // read pixel by pixel: one level for all
        sky.site.fill(sky.site[0]);
    sky.level = medianOf(all);
    all.clear();
    // In the pixel-by-pixel case only site 0 holds values, so every deviation is from the single
    // level.
    for (std::size_t s = 0; s < 4; ++s)
        for (float v : sites[s])
            all.push_back(std::abs(v - float(sky.site[s])));
    sky.noise = MadToSigma * medianOf(all);
    return sky;
}

} // namespace nuvarel
