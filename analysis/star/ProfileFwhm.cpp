#include "analysis/star/ProfileFwhm.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

RowProfile drawnRow(const IntensityRows& picture, int x, int y) {
    RowProfile out;
    out.values.fill(255);
    if (y < 0 || y >= picture.height())
        return out;
    const std::int64_t left = std::int64_t(x) - ProfileHalfWidth;
    const std::int64_t first = std::max<std::int64_t>(picture.left() - left, 0);
    const std::int64_t last = std::min<std::int64_t>(2 * ProfileHalfWidth, picture.right() - left);
    if (first > last)
        return out;
    const std::uint8_t* row = picture.row(y);
    for (std::int64_t i = first; i <= last; ++i)
        out.values[std::size_t(i)] = row[left + i - picture.left()];
    out.firstInside = int(first);
    out.lastInside = int(last);
    return out;
}

std::optional<double> profileFwhm(const RowProfile& row, double background, double centre,
                                  double reach) {
    const auto& v = row.values;
    const int lo = std::max(row.firstInside, int(std::ceil(centre - reach)));
    const int hi = std::min(row.lastInside, int(std::floor(centre + reach)));
    if (lo > hi)
        return std::nullopt;
    const int peak = int(std::max_element(v.begin() + lo, v.begin() + hi + 1) - v.begin());
    const double half = background + (v[std::size_t(peak)] - background) / 2.0;
    if (v[std::size_t(peak)] <= background)
        return std::nullopt;
    const auto above = [&](int i) { return v[std::size_t(i)] >= half; };

    // Outermost samples, going inwards, that start a run of two at or above half.
    int left = lo;
    while (left < peak && !(above(left) && above(left + 1)))
        ++left;
    int right = hi;
    while (right > peak && !(above(right) && above(right - 1)))
        --right;
    // The run may go on beyond the reach; follow it to where it drops below half.
    while (left > row.firstInside && above(left - 1))
        --left;
    while (right < row.lastInside && above(right + 1))
        ++right;
    if (left == row.firstInside || right == row.lastInside)
        return std::nullopt;

    const auto crossing = [&](int below, int at) {
        const double a = v[std::size_t(below)], b = v[std::size_t(at)];
        return below + (at - below) * (half - a) / (b - a);
    };
    return crossing(right + 1, right) - crossing(left - 1, left);
}

} // namespace nuvarel
