#include "imaging/core/BitmapImage.h"

#include <cstring>

namespace nuvarel {

QImage toQImage(const Bitmap& bitmap) {
    if (bitmap.isEmpty())
        return {};
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bitmap.bitCount() == 32 && bitmap.masks() == Masks888) {
            // Already 0x??RRGGBB in memory order; Qt wants the top byte set.
            const auto* in = bitmap.scanLine(y);
            std::memcpy(out, in, std::size_t(bitmap.width()) * 4);
            for (int x = 0; x < bitmap.width(); ++x)
                out[x] |= 0xFF000000u;
            continue;
        }
        for (int x = 0; x < bitmap.width(); ++x) {
            const ColorValue c = bitmap.pixel(x, y);
            out[x] = qRgb(redOf(c), greenOf(c), blueOf(c));
        }
    }
    return image;
}

} // namespace nuvarel
