#include "analysis/star/CleanView.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

void CleanView::reset(const IntensityRows& rows, int cx, int cy, int reach) {
    rows_ = &rows;
    x0_ = std::max(rows.left(), cx - reach);
    y0_ = std::max(0, cy - reach);
    x1_ = std::min(rows.right(), cx + reach);
    y1_ = std::min(rows.height() - 1, cy + reach);
    width_ = std::max(0, x1_ - x0_ + 1);
    const std::size_t size = std::size_t(width_) * std::size_t(std::max(0, y1_ - y0_ + 1));
    if (stamps_.size() < size) {
        stamps_.assign(size, 0);
        values_.resize(size);
        generation_ = 0;
    }
    if (++generation_ == 0) { // wrapped round: every old stamp could look current
        std::fill(stamps_.begin(), stamps_.end(), 0);
        generation_ = 1;
    }
}

int CleanView::value(int x, int y) {
    const std::size_t i = std::size_t(y - y0_) * std::size_t(width_) + std::size_t(x - x0_);
    if (stamps_[i] != generation_) {
        values_[i] = std::uint8_t(clean(x, y));
        stamps_[i] = generation_;
    }
    return values_[i];
}

int CleanView::clean(int x, int y) const {
    const IntensityRows& rows = *rows_;
    const int v = rows.at(x, y);
    int sideMax = 0, sideSum = 0, sides = 0, diagonalSum = 0, diagonals = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= rows.height())
            continue;
        const std::uint8_t* row = rows.row(ny);
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx;
            if ((dx == 0 && dy == 0) || nx < rows.left() || nx > rows.right())
                continue;
            const int n = row[nx - rows.left()];
            if (dx == 0 || dy == 0) {
                sideMax = std::max(sideMax, n);
                sideSum += n;
                ++sides;
            } else {
                diagonalSum += n;
                ++diagonals;
            }
        }
    }
    if (sides == 0 || diagonals == 0 || v - sideMax < HotMinimum)
        return v;
    const double sideMean = double(sideSum) / sides;
    const double step =
        std::max(std::abs(sideMean - double(diagonalSum) / diagonals), FlatNeighbours);
    const bool hot = v - sideMean > HotRatio * step;
    return hot ? int(std::lround(sideMean)) : v;
}

int CleanView::smoothed16(int x, int y) {
    static constexpr int Kernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = std::clamp(y + dy, y0_, y1_);
        for (int dx = -1; dx <= 1; ++dx)
            sum += Kernel[dy + 1][dx + 1] * value(std::clamp(x + dx, x0_, x1_), ny);
    }
    return sum;
}

CleanView::Box CleanView::boxAround(double cx, double cy, double reach) const {
    return {std::max(x0_, int(std::floor(cx - reach))), std::max(y0_, int(std::floor(cy - reach))),
            std::min(x1_, int(std::ceil(cx + reach))), std::min(y1_, int(std::ceil(cy + reach)))};
}

} // namespace nuvarel
