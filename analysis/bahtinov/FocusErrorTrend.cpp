/*
 * Holds the last Capacity errors in arrival order, and answers which one lies closest to zero and
 * how tall a plot must be.
 */
#include "analysis/bahtinov/FocusErrorTrend.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

void FocusErrorTrend::add(double errorPx) {
    values_.push_back(errorPx);
    if (values_.size() > Capacity)
        values_.pop_front();
}

std::optional<std::size_t> FocusErrorTrend::best() const {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (!best || std::abs(values_[i]) <= std::abs(values_[*best]))
            best = i;
    return best;
}

double FocusErrorTrend::span() const {
    // An empty trend gives MinSpanPx.
    double span = MinSpanPx;
    for (double v : values_)
        span = std::max(span, std::abs(v));
    return span;
}

} // namespace nuvarel
