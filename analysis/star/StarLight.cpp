/*
 * Builds a square grid of a star's light above its background around a fractional centre. A pixel
 * off the picture or belonging to another source takes the light of its mirror through the centre,
 * and stays 0 when that mirror is unusable too. keepSymmetric can then replace lopsided pixels
 * with their mirror's interpolated light. rowThroughCentre and columnThroughCentre read profiles
 * from the grid. fill must run first, since it sets the grid and centre the others use.
 */
#include "analysis/star/StarLight.h"

#include <algorithm>
#include <cmath>

namespace nuvarel {

void StarLight::fill(CleanView& view, const StarFootprint& footprint, double cx, double cy,
                     double background, double reach) {
    cx_ = cx;
    cy_ = cy;
    // With reach 9.5 and cx 100.3, half is 11, x0 is 89 and side is 24, so the grid spans 89 to
    // 112: one pixel more to the right of floor(cx), so the centre's x + 1 neighbour stays inside
    // for interpolation.
    const int half = int(std::ceil(reach)) + 1;
    x0_ = int(std::floor(cx)) - half;
    y0_ = int(std::floor(cy)) - half;
    side_ = 2 * half + 2;
    light_.assign(std::size_t(side_) * std::size_t(side_), 0.0);
    const auto usable = [&](int x, int y) {
        return view.contains(x, y) && !footprint.other(view, x, y);
    };
    for (int y = y0_; y < y0_ + side_; ++y)
        for (int x = x0_; x < x0_ + side_; ++x) {
            int sx = x, sy = y;
            if (!usable(sx, sy)) {
                // The mirror through the centre is rounded to the nearest whole pixel.
                sx = int(std::lround(2 * cx - x));
                sy = int(std::lround(2 * cy - y));
                if (!usable(sx, sy))
                    continue;
            }
            light_[std::size_t(y - y0_) * std::size_t(side_) + std::size_t(x - x0_)] =
                view.value(sx, sy) - background;
        }
}

// Bilinear interpolation with no bounds check: callers must keep floor(x) + 1 and floor(y) + 1
// inside the grid.
double StarLight::interpolated(const std::vector<double>& grid, double x, double y) const {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double tx = x - ix, ty = y - iy;
    const auto at = [&](int gx, int gy) {
        return grid[std::size_t(gy - y0_) * std::size_t(side_) + std::size_t(gx - x0_)];
    };
    return (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) +
           ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1));
}

void StarLight::keepSymmetric(double margin) {
    const auto cell = [&](int x, int y) {
        return std::size_t(y - y0_) * std::size_t(side_) + std::size_t(x - x0_);
    };
    std::vector<double> mean(light_.size(), 0.0);
    for (int y = y0_ + 1; y < y0_ + side_ - 1; ++y)
        for (int x = x0_ + 1; x < x0_ + side_ - 1; ++x) {
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += light_[cell(x + dx, y + dy)];
            mean[cell(x, y)] = sum / 9;
        }
    // Replacements go into a copy, so every comparison reads the original light and means.
    std::vector<double> kept = light_;
    for (int y = y0_ + 1; y < y0_ + side_ - 1; ++y)
        for (int x = x0_ + 1; x < x0_ + side_ - 1; ++x) {
            const double mx = 2 * cx_ - x, my = 2 * cy_ - y;
            // The mirror, and its +1 neighbour, must fall on interior cells, where mean was
            // computed; the border cells of mean stay 0.
            if (mx < x0_ + 1 || my < y0_ + 1 || mx >= x0_ + side_ - 2 || my >= y0_ + side_ - 2)
                continue;
            if (mean[cell(x, y)] - interpolated(mean, mx, my) > margin)
                kept[cell(x, y)] = interpolated(light_, mx, my);
        }
    light_ = std::move(kept);
}

std::vector<double> StarLight::rowThroughCentre() const {
    // The clamp keeps y + 1 inside the grid even when the centre sits on its last row.
    const int y = std::clamp(int(std::floor(cy_)), y0_, y0_ + side_ - 2);
    const double t = std::clamp(cy_ - y, 0.0, 1.0);
    std::vector<double> out(std::size_t(side_), 0.0);
    for (int x = x0_; x < x0_ + side_; ++x)
        out[std::size_t(x - x0_)] = at(x, y) * (1 - t) + at(x, y + 1) * t;
    return out;
}

std::vector<double> StarLight::columnThroughCentre() const {
    const int x = std::clamp(int(std::floor(cx_)), x0_, x0_ + side_ - 2);
    const double t = std::clamp(cx_ - x, 0.0, 1.0);
    std::vector<double> out(std::size_t(side_), 0.0);
    for (int y = y0_; y < y0_ + side_; ++y)
        out[std::size_t(y - y0_)] = at(x, y) * (1 - t) + at(x + 1, y) * t;
    return out;
}

} // namespace nuvarel
