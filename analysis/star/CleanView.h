#pragma once

#include "analysis/IntensityRows.h"

#include <cstdint>
#include <vector>

namespace nuvarel {

// The intensities of a square around a star, with hot pixels taken out, each worked out
// once on first use: a measurement touches the star and its surroundings, not the square.
//
// A hot pixel is a lone bright pixel. Light through a telescope is spread smoothly over a few
// pixels: at a star's peak the step down to the four side neighbours is at most a few times
// the step from them on to the four diagonal ones (1.6 times for a Gaussian core of sigma
// 1 px, 2.8 times at sigma 0.7 px), and on the slope of a star both steps nearly vanish. A
// pixel stands out as hot when it rises above the mean of its side neighbours by more than
// HotRatio times the difference between the side and diagonal means, by more than that
// when the neighbours are flat, and by HotMinimum levels above the brightest side neighbour.
// It is replaced by the mean of its side neighbours, which on a slope is the local level.
class CleanView {
  public:
    static constexpr int HotRatio = 4;
    static constexpr int HotMinimum = 8;
    static constexpr double FlatNeighbours = 2.0; // levels: the least step counted

    // The square of half-size `reach` around (cx, cy), cut to the picture.
    void reset(const IntensityRows& rows, int cx, int cy, int reach);

    bool contains(int x, int y) const { return x >= x0_ && y >= y0_ && x <= x1_ && y <= y1_; }
    int left() const { return x0_; }
    int top() const { return y0_; }
    int right() const { return x1_; }
    int bottom() const { return y1_; }

    // The pixels within `reach` of (cx, cy) across and down, cut to the square: the box a
    // disc of that radius lies in.
    struct Box {
        int left, top, right, bottom;
    };
    Box boxAround(double cx, double cy, double reach) const;

    // The cleaned intensity of a point inside the square.
    int value(int x, int y);
    // The intensity as the picture holds it, hot or not.
    int raw(int x, int y) const { return rows_->at(x, y); }
    // Sixteen times the intensity smoothed with the kernel [1 2 1; 2 4 2; 1 2 1] / 16, the
    // binomial approximation of a Gaussian of sigma 0.71 px; neighbours beyond the square's
    // edge repeat the edge.
    int smoothed16(int x, int y);

  private:
    int clean(int x, int y) const;

    const IntensityRows* rows_ = nullptr;
    int x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1, width_ = 0;
    // Values worked out in the current generation; earlier generations' entries are stale.
    std::vector<std::uint8_t> values_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t generation_ = 0;
};

} // namespace nuvarel
