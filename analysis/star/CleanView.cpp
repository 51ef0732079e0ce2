/*
 * Gives the pixels of a square around a star with hot clusters replaced by their neighbours' mean,
 * each worked out only when first asked for. reset must come first: it fixes the square, cut to
 * the picture, and the two thresholds, and starts a new generation. entry and smoothed16 then fill
 * their caches lazily, marking each slot with the current generation. clean does the flood fill
 * behind each entry.
 */
#include "analysis/star/CleanView.h"

#include "analysis/star/Smoothing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nuvarel {

void CleanView::reset(const IntensityRows& rows, int cx, int cy, int reach, double sky,
                      double noise) {
    rows_ = &rows;
    x0_ = std::max(rows.left(), cx - reach);
    y0_ = std::max(0, cy - reach);
    x1_ = std::min(rows.right(), cx + reach);
    y1_ = std::min(rows.height() - 1, cy + reach);
    width_ = std::max(0, x1_ - x0_ + 1);
    // Example: sky 100 and noise 5 give ringLevel_ 115 and hotLevel_ 100 + max(30, 8) = 130.
    ringLevel_ = sky + RingSigmas * noise;
    hotLevel_ = sky + std::max(HotSigmas * noise, double(HotMinimum));
    const std::size_t size = std::size_t(width_) * std::size_t(std::max(0, y1_ - y0_ + 1));
    // The buffers only grow. After a reallocation every stamp is 0, so generation_ restarts at 0
    // and becomes 1 below.
    if (valueStamps_.size() < size) {
        valueStamps_.assign(size, 0);
        smoothedStamps_.assign(size, 0);
        values_.resize(size);
        smoothed_.resize(size);
        generation_ = 0;
    }
    // A slot counts as current only when its stamp equals generation_. Clearing every stamp on
    // wrap-round keeps a slot stamped 2^32 generations ago from passing as fresh.
    if (++generation_ == 0) { // wrapped round: every old stamp could look current
        std::fill(valueStamps_.begin(), valueStamps_.end(), 0);
        std::fill(smoothedStamps_.begin(), smoothedStamps_.end(), 0);
        generation_ = 1;
    }
}

const CleanView::Entry& CleanView::entry(int x, int y) {
    const std::size_t i = index(x, y);
    if (valueStamps_[i] != generation_) {
        values_[i] = clean(x, y);
        valueStamps_[i] = generation_;
    }
    return values_[i];
}

// The pixels above the sky's noise connected to (x, y), grown only while they fit in
// HotSide x HotSide: a cluster that grows beyond that is no hot cluster.
CleanView::Entry CleanView::clean(int x, int y) const {
    const IntensityRows& rows = *rows_;
    const int v = rows.at(x, y);
    const Entry unchanged{std::uint16_t(v), false};
    if (v <= ringLevel_) // nearly every pixel
        return unchanged;
    // Fixed room for HotSide * HotSide members; growth gives up before that room is exceeded.
    std::array<std::pair<int, int>, HotSide * HotSide> cluster{};
    int members = 0, brightest = 0;
    int xa = x, xb = x, ya = y, yb = y;
    cluster[members++] = {x, y};
    // Breadth-first growth over the 8-neighbours above ringLevel_. When it finishes, every
    // neighbour of the cluster lies at or below ringLevel_.
    for (int next = 0; next < members; ++next) {
        const auto [px, py] = cluster[std::size_t(next)];
        brightest = std::max(brightest, rows.at(px, py));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = px + dx, ny = py + dy;
                if (!rows.contains(nx, ny) || rows.at(nx, ny) <= ringLevel_)
                    continue;
                if (std::find(cluster.begin(), cluster.begin() + members, std::pair{nx, ny}) !=
                    cluster.begin() + members)
                    continue;
                xa = std::min(xa, nx), xb = std::max(xb, nx);
                ya = std::min(ya, ny), yb = std::max(yb, ny);
                // Example: members at x = 10 and 11 fit; a third at x = 12 makes xb - xa = 2 and
                // rejects the whole cluster, so (x, y) keeps its own level.
                if (members == HotSide * HotSide || xb - xa >= HotSide || yb - ya >= HotSide)
                    return unchanged; // too large for a hot cluster
                cluster[std::size_t(members++)] = {nx, ny};
            }
    }
    if (brightest < hotLevel_)
        return unchanged; // within the noise
    // The cluster's neighbours, each once: the ring around its bounding box.
    int sum = 0, count = 0;
    // The box one pixel wider all round, minus the cluster and any point off the picture. This
    // includes box pixels the cluster does not cover, such as the two corners left free by a
    // diagonal pair.
    for (int ny = ya - 1; ny <= yb + 1; ++ny)
        for (int nx = xa - 1; nx <= xb + 1; ++nx) {
            if (!rows.contains(nx, ny) || std::find(cluster.begin(), cluster.begin() + members,
                                                    std::pair{nx, ny}) != cluster.begin() + members)
                continue;
            sum += rows.at(nx, ny);
            ++count;
        }
    const int level = count > 0 ? int(std::lround(double(sum) / count)) : v;
    return {std::uint16_t(level), true};
}

int CleanView::smoothed16(int x, int y) {
    const std::size_t i = index(x, y);
    if (smoothedStamps_[i] != generation_) {
        const auto at = [this](int ax, int ay) {
            // Clamping to the square repeats its edge pixels, so the smoothing never reads outside
            // the cached region.
            return value(std::clamp(ax, x0_, x1_), std::clamp(ay, y0_, y1_));
        };
        smoothed_[i] = std::uint32_t(nuvarel::smoothed16(at, x, y));
        smoothedStamps_[i] = generation_;
    }
    return int(smoothed_[i]);
}

CleanView::Box CleanView::boxAround(double cx, double cy, double reach) const {
    // Example: cx = 10.3 and reach 2 give columns 8 to 13 (floor 8.3, ceil 12.3), then cut to the
    // square.
    return {std::max(x0_, int(std::floor(cx - reach))), std::max(y0_, int(std::floor(cy - reach))),
            std::min(x1_, int(std::ceil(cx + reach))), std::min(y1_, int(std::ceil(cy + reach)))};
}

} // namespace nuvarel
