#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace nuvarel {

// The HFDs of the last profiles while the focuser turns, each with the colour of the
// profile that produced it (0x00BBGGRR, as the diagram draws it).
//
// The best is the smallest HFD kept. The focus has gone past the best once each of the
// last PastBestRun values lies more than PastBestMargin above the best of the values
// before them: one high value is seeing, three in a row are the focuser moving away.
class FocusTrend {
  public:
    static constexpr std::size_t Capacity = 100;
    static constexpr std::size_t PastBestRun = 3;
    static constexpr double PastBestMargin = 0.05;

    struct Point {
        double hfd;
        std::uint32_t color;
    };

    // A star whose centre lies farther than the larger of its HFD and NewStarDistance from
    // the last one's is another star, or the same one moved by the mount: its trend starts
    // anew. Seeing moves a star by a pixel or two between frames, which at focus, with an
    // HFD of 2, would otherwise wipe the trend just when "past best" matters.
    static constexpr double NewStarDistance = 5.0;
    static bool anotherStar(double lastX, double lastY, double lastHfd, double x, double y);

    // Adds a value; the oldest drops out beyond Capacity.
    void add(double hfd, std::uint32_t color);
    // Starts a new trend.
    void reset() { points_.clear(); }

    const std::deque<Point>& points() const { return points_; }
    // The index of the smallest HFD, the earliest of equal ones; none while empty.
    std::optional<std::size_t> best() const;
    bool pastBest() const;

  private:
    std::deque<Point> points_;
};

} // namespace nuvarel
