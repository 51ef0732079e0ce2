/*
 * Builds IntensityRows from a row reader, clamping the picture's size, the band of kept columns
 * and the top level, then reads each row once, on its first use, into the slot kept for it.
 */
#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nuvarel {

IntensityRows::IntensityRows(int width, int height, RowReader reader, int maxLevel)
    : IntensityRows(width, height, std::move(reader), 0, width - 1, maxLevel) {}

// Negative sizes become 0 and maxLevel is held to 1..65535; first -1 and last 1920 on a 1920-wide
// picture keep columns 0..1919. An empty band leaves no row slots, and height 0 makes contains()
// refuse every point.
IntensityRows::IntensityRows(int width, int height, RowReader reader, int first, int last,
                             int maxLevel)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), reader_(std::move(reader)),
      left_(std::max(first, 0)), right_(std::min(last, width_ - 1)),
      maxLevel_(std::clamp(maxLevel, 1, 65535)), rows_(left_ <= right_ ? std::size_t(height_) : 0) {
    if (left_ > right_) // no column at all: no row either
        height_ = 0;
}

IntensityRows IntensityRows::fromGrey(int width, int height, const std::uint8_t* pixels,
                                      std::size_t stride) {
    return IntensityRows(width, height, [=](int y, int first, int count, Level* out) {
        std::copy_n(pixels + std::size_t(y) * stride + std::size_t(first), count, out);
    });
}

IntensityRows IntensityRows::fromLevels(int width, int height, const Level* levels,
                                        std::size_t stride, int maxLevel) {
    return IntensityRows(
        width, height,
        [=](int y, int first, int count, Level* out) {
            std::copy_n(levels + std::size_t(y) * stride + std::size_t(first), count, out);
        },
        maxLevel);
}

// The row is allocated without zeroing, as the reader writes all count elements; storing it in its
// slot lets row() skip the reader next time.
const IntensityRows::Level* IntensityRows::load(int y) const {
    auto& kept = rows_[std::size_t(y)];
    const int count = right_ - left_ + 1;
    kept = std::make_unique_for_overwrite<Level[]>(std::size_t(count));
    reader_(y, left_, count, kept.get());
    return kept.get();
}

} // namespace nuvarel
