#include "analysis/star/ProfileFwhm.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

std::optional<double> profileFwhm(std::span<const double> v, double background, double centre,
                                  double reach) {
    const int last = int(v.size()) - 1;
    const int lo = std::max(0, int(std::ceil(centre - reach)));
    const int hi = std::min(last, int(std::floor(centre + reach)));
    if (lo > hi)
        return std::nullopt;
    const int peak = int(std::max_element(v.begin() + lo, v.begin() + hi + 1) - v.begin());
    if (v[std::size_t(peak)] <= background)
        return std::nullopt;
    const double half = background + (v[std::size_t(peak)] - background) / 2.0;
    const auto above = [&](int i) { return v[std::size_t(i)] >= half; };

    // Outermost samples, going inwards, that start a run of two at or above half.
    int left = lo;
    while (left < peak && !(above(left) && above(left + 1)))
        ++left;
    int right = hi;
    while (right > peak && !(above(right) && above(right - 1)))
        --right;
    // The run may go on beyond the reach; follow it to where it drops below half.
    while (left > 0 && above(left - 1))
        --left;
    while (right < last && above(right + 1))
        ++right;
    if (left == 0 || right == last)
        return std::nullopt;

    const auto crossing = [&](int below, int at) {
        const double a = v[std::size_t(below)], b = v[std::size_t(at)];
        return below + (at - below) * (half - a) / (b - a);
    };
    return crossing(right + 1, right) - crossing(left - 1, left);
}

} // namespace nuvarel
