#pragma once

#include "analysis/IntensityRows.h"

#include <cstdint>
#include <vector>

namespace nuvarel {

// The intensities of a square around a star with hot pixels taken out, each worked out
// once on first use: a measurement touches the star and its surroundings, not the square.
//
// A hot pixel is told from a star by its neighbours, judged against the sky: a star, however
// sharp, is light spread by the telescope and the air, and lifts its side neighbours well
// above the sky's noise (by a fifth of its peak for a Gaussian of sigma 0.45 px centred on a
// pixel). A hot cluster is a group of pixels standing above the sky that fits in 2 x 2 (one
// hot pixel, a pair, or the blob a debayered colour frame makes of one hot sensor pixel),
// whose every neighbour lies within RingSigmas noise levels of the sky, and whose brightest
// pixel stands HotSigmas noise levels (and HotMinimum levels) above it. Its pixels read as the
// mean of those neighbours. Anything brighter around it is no hot cluster; a hot pixel on the
// slope of a star stands out of the star's light as a source of its own (Deblend.h).
class CleanView {
  public:
    static constexpr double RingSigmas = 3.0;
    static constexpr double HotSigmas = 6.0;
    static constexpr int HotMinimum = 8;
    static constexpr int HotSide = 2;

    // The square of half-size `reach` around (cx, cy), cut to the picture, over a sky of the
    // given level and noise.
    void reset(const IntensityRows& rows, int cx, int cy, int reach, double sky, double noise);

    bool contains(int x, int y) const { return x >= x0_ && y >= y0_ && x <= x1_ && y <= y1_; }
    int left() const { return x0_; }
    int top() const { return y0_; }
    int right() const { return x1_; }
    int bottom() const { return y1_; }
    // Whether (x, y) lies on the picture's own edge, not just the square's.
    bool onPictureEdge(int x, int y) const {
        return x <= 0 || y <= 0 || x >= rows_->width() - 1 || y >= rows_->height() - 1;
    }

    // The pixels within `reach` of (cx, cy) across and down, cut to the square: the box a
    // disc of that radius lies in.
    struct Box {
        int left, top, right, bottom;
    };
    Box boxAround(double cx, double cy, double reach) const;

    // The intensity of a point inside the square, hot clusters taken out.
    int value(int x, int y) { return entry(x, y).value; }
    bool hot(int x, int y) { return entry(x, y).hot; }
    // The intensity as the picture holds it, hot or not.
    int raw(int x, int y) const { return rows_->at(x, y); }
    // Sixteen times the cleaned intensities smoothed (Smoothing.h); beyond the square's edge the
    // edge repeats.
    int smoothed16(int x, int y);

    int maxLevel() const { return rows_->maxLevel(); }

  private:
    struct Entry {
        std::uint16_t value = 0;
        bool hot = false;
    };
    std::size_t index(int x, int y) const {
        return std::size_t(y - y0_) * std::size_t(width_) + std::size_t(x - x0_);
    }
    const Entry& entry(int x, int y);
    Entry clean(int x, int y) const;

    const IntensityRows* rows_ = nullptr;
    int x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1, width_ = 0;
    double ringLevel_ = 0, hotLevel_ = 0;
    // Entries worked out in the current generation; earlier generations' are stale.
    std::vector<Entry> values_;
    std::vector<std::uint32_t> smoothed_;
    std::vector<std::uint32_t> valueStamps_;
    std::vector<std::uint32_t> smoothedStamps_;
    std::uint32_t generation_ = 0;
};

} // namespace nuvarel
