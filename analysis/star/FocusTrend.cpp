/*
 * Keeps a bounded run of HFD points and judges from it the best focus and whether the focuser has
 * gone past it.
 */
#include "analysis/star/FocusTrend.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

void FocusTrend::add(double hfd, std::uint32_t color) {
    points_.push_back({hfd, color});
    if (points_.size() > Capacity)
        points_.pop_front();
}

bool FocusTrend::anotherStar(double lastX, double lastY, double lastHfd, double x, double y) {
    // With lastHfd = 2 the limit is 5, so a 3 px jump keeps the trend; with lastHfd = 8 it is 8.
    return std::hypot(x - lastX, y - lastY) > std::max(lastHfd, NewStarDistance);
}

std::optional<std::size_t> FocusTrend::best() const {
    if (points_.empty())
        return std::nullopt;
    const auto smallest =
        std::min_element(points_.begin(), points_.end(),
                         [](const Point& a, const Point& b) { return a.hfd < b.hfd; });
    return std::size_t(smallest - points_.begin());
}

bool FocusTrend::pastBest() const {
    // At least one value must come before the last PastBestRun.
    if (points_.size() <= PastBestRun)
        return false;
    const auto run = points_.end() - std::ptrdiff_t(PastBestRun);
    const double before =
        std::min_element(points_.begin(), run, [](const Point& a, const Point& b) {
            return a.hfd < b.hfd;
        })->hfd;
    return std::all_of(run, points_.end(),
                       [&](const Point& p) { return p.hfd > before * (1.0 + PastBestMargin); });
}

} // namespace nuvarel
