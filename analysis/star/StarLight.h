#pragma once

#include "analysis/star/CleanView.h"
#include "analysis/star/StarFootprint.h"

#include <vector>

namespace nuvarel {

// The light of one star above its background, in a square around its centre, with the
// pixels it cannot vouch for filled from the other side of the star: those of other
// sources (StarFootprint) and those beyond the picture's edge. A star is symmetric about
// its centre, so the pixel mirrored through the centre holds the light the star itself
// puts there; Source Extractor fills the pixels of a neighbour in its photometry the same
// way (Bertin & Arnouts 1996, MASK_TYPE CORRECT). Where the mirror is unusable too, the
// pixel holds no light.
class StarLight {
  public:
    void fill(CleanView& view, const StarFootprint& footprint, double cx, double cy,
              double background, double reach);

    // For a star merged with a neighbour the flooding could not part: a pixel whose 3 x 3
    // mean stands more than `margin` above the mean at its mirror through the centre holds
    // the neighbour's light too, and takes the mirror's light instead. A lone star is
    // symmetric and keeps its light; the margin keeps noise from trimming it.
    void keepSymmetric(double margin);

    int left() const { return x0_; }
    int top() const { return y0_; }
    int right() const { return x0_ + side_ - 1; }
    int bottom() const { return y0_ + side_ - 1; }
    double at(int x, int y) const {
        return light_[std::size_t(y - y0_) * std::size_t(side_) + std::size_t(x - x0_)];
    }

    // The light along the row (or the column) through the centre, interpolated between
    // the two rows (columns) around it; element i lies at column (row) left() + i.
    std::vector<double> rowThroughCentre() const;
    std::vector<double> columnThroughCentre() const;

  private:
    double interpolated(const std::vector<double>& grid, double x, double y) const;

    int x0_ = 0, y0_ = 0, side_ = 0;
    double cx_ = 0, cy_ = 0;
    std::vector<double> light_;
};

} // namespace nuvarel
