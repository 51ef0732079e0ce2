#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cstring>

namespace nuvarel {

IntensityRows::IntensityRows(int width, int height, RowReader reader)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), reader_(std::move(reader)),
      rows_(std::size_t(height_)) {}

IntensityRows IntensityRows::fromGrey(int width, int height, const std::uint8_t* pixels,
                                      std::size_t stride) {
    return IntensityRows(width, height, [=](int y, std::uint8_t* out) {
        std::memcpy(out, pixels + std::size_t(y) * stride, std::size_t(width));
    });
}

const std::uint8_t* IntensityRows::load(int y) const {
    auto& kept = rows_[std::size_t(y)];
    kept = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(width_));
    reader_(y, kept.get());
    return kept.get();
}

} // namespace nuvarel
