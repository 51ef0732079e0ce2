#include "analysis/BitmapRows.h"

#include "imaging/Bitmap.h"

namespace nuvarel {

IntensityRows intensityRows(const Bitmap& bitmap) {
    return IntensityRows(bitmap.width(), bitmap.height(),
                         [&bitmap](int y, std::uint8_t* out) { bitmap.redRow(y, out); });
}

} // namespace nuvarel
