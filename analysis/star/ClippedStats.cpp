#include "analysis/star/ClippedStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvarel {
namespace {

constexpr double ClipSigmas = 3.0;
constexpr int MaxRounds = 20;
constexpr double MadToSigma = 1.4826; // for normally distributed values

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

// The median of |value - centre| over the whole histogram.
double medianDeviation(std::span<const std::uint32_t> h, double centre, double count) {
    // Twice the deviation is a whole number of bins, so a histogram of it is exact.
    std::vector<double> deviations(2 * h.size() + 1, 0.0);
    for (std::size_t i = 0; i < h.size(); ++i)
        deviations[std::size_t(std::abs(2.0 * double(i) - 2.0 * centre))] += h[i];
    double seen = 0;
    for (std::size_t d = 0; d < deviations.size(); ++d) {
        seen += deviations[d];
        if (seen >= count / 2)
            return double(d) / 2;
    }
    return 0;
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
            round == 0 ? std::max(MadToSigma * medianDeviation(histogram, centre, m.count), 1.0)
                       : m.sigma();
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

} // namespace nuvarel
