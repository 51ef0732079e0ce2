#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cstring>

namespace nuvarel {

IntensityRows::IntensityRows(int width, int height, RowReader reader)
    : IntensityRows(width, height, std::move(reader), 0, width - 1) {}

IntensityRows::IntensityRows(int width, int height, RowReader reader, int first, int last)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), reader_(std::move(reader)),
      left_(std::max(first, 0)), right_(std::min(last, width_ - 1)),
      rows_(left_ <= right_ ? std::size_t(height_) : 0) {
    if (left_ > right_) // no column at all: no row either
        height_ = 0;
}

IntensityRows IntensityRows::fromGrey(int width, int height, const std::uint8_t* pixels,
                                      std::size_t stride) {
    return IntensityRows(width, height, [=](int y, int first, int count, std::uint8_t* out) {
        std::memcpy(out, pixels + std::size_t(y) * stride + std::size_t(first), std::size_t(count));
    });
}

const std::uint8_t* IntensityRows::load(int y) const {
    auto& kept = rows_[std::size_t(y)];
    const int count = right_ - left_ + 1;
    kept = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(count));
    reader_(y, left_, count, kept.get());
    return kept.get();
}

} // namespace nuvarel
