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
    double sigma() const { return std::sqrt(std::max(0.0, sumSquares / count - mean() * mean())); }
};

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
    const double lower = std::floor((count - 1) / 2), upper = std::ceil((count - 1) / 2);
    double seen = 0;
    double a = -1;
    for (std::size_t i = lo; i <= hi; ++i) {
        seen += h[i];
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
    if (m.count == 0)
        return out;
    for (int round = 0; round < MaxRounds; ++round) {
        const double centre = median(histogram, lo, hi, m.count);
        // The first round's spread comes from the median absolute deviation: a standard
        // deviation over star light as well would keep all of it.
        const double spread =
            round == 0 ? std::max(MadToSigma * medianDeviation(histogram, centre), 1.0) : m.sigma();
        const double reach = ClipSigmas * spread;
        const auto newLo = std::size_t(std::max(0.0, std::ceil(centre - reach)));
        const auto newHi =
            std::size_t(std::min(double(histogram.size() - 1), std::floor(centre + reach)));
        if ((newLo == lo && newHi == hi) || newLo > newHi)
            break;
        const Moments next = moments(histogram, newLo, newHi);
        if (next.count == 0)
            break;
        lo = newLo;
        hi = newHi;
        m = next;
    }
    out.mean = m.mean();
    out.sigma = m.sigma();
    out.kept = std::uint32_t(m.count);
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
        if (down == deviation)
            seen += histogram[std::size_t(below--)];
        if (up == deviation)
            seen += histogram[std::size_t(above++)];
        if (2 * seen >= total)
            return deviation;
    }
    return 0.0;
}

} // namespace nuvarel
