#include "analysis/BitmapRows.h"

#include "imaging/core/Bitmap.h"

#include <algorithm>
#include <cstdint>

namespace nuvarel {

namespace {
IntensityRows::RowReader reader(const Bitmap& bitmap) {
    return [&bitmap](int y, int first, int count, std::uint8_t* out) {
        bitmap.redRow(y, first, count, out);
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
