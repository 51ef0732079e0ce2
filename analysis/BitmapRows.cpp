#include "analysis/BitmapRows.h"

#include "imaging/core/Bitmap.h"

#include <algorithm>
#include <cstdint>

namespace nuvarel {

namespace {
// The red bytes, read into the end of the row and widened from the front, so no second
// buffer is needed.
IntensityRows::RowReader reader(const Bitmap& bitmap) {
    return [&bitmap](int y, int first, int count, IntensityRows::Level* out) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(out) + count;
        bitmap.redRow(y, first, count, bytes);
        for (int i = 0; i < count; ++i)
            out[i] = bytes[i];
    };
}
} // namespace

IntensityRows intensityRows(const Bitmap& bitmap) {
    return IntensityRows(bitmap.width(), bitmap.height(), reader(bitmap));
}

IntensityRows intensityRows(const Bitmap& bitmap, int x, int reach) {
    const std::int64_t first = std::int64_t(x) - reach, last = std::int64_t(x) + reach;
    return IntensityRows(bitmap.width(), bitmap.height(), reader(bitmap),
                         int(std::max<std::int64_t>(first, -1)),
                         int(std::min<std::int64_t>(last, bitmap.width())));
}

} // namespace nuvarel
