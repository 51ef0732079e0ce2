#pragma once

// The focus error of the last frames, for a strip that plots it around a zero line.

#include <cstddef>
#include <deque>
#include <optional>

namespace nuvarel {

class FocusErrorTrend {
  public:
    static constexpr std::size_t Capacity = 100;
    // The plot's half-height never shrinks below this, so a trend near focus is not blown
    // up into noise filling the strip.
    static constexpr double MinSpanPx = 0.5;

    // A new frame's error; the oldest falls out beyond Capacity.
    void add(double errorPx);
    void clear() { values_.clear(); }

    // Oldest first.
    const std::deque<double>& values() const { return values_; }
    // The value closest to zero, the latest of equals; none while empty.
    std::optional<std::size_t> best() const;
    // Half-height of a plot symmetric about zero that holds every value.
    double span() const;

  private:
    std::deque<double> values_;
};

} // namespace nuvarel
