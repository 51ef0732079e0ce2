#include "imaging/bmp/RleDecoder.h"

#include <algorithm>

namespace nuvarel {

// RLE8 and RLE4 as Windows writes them. The stream is pairs of bytes:
//   n > 0, v       a run of n pixels: index v (RLE8), or v's high and low nibbles in
//                  turn (RLE4);
//   0, 0           end of line: to the start of the row above;
//   0, 1           end of bitmap;
//   0, 2, dx, dy   delta: dx to the right and dy rows up;
//   0, n >= 3      n pixels stored as they are, padded to a 16-bit boundary.
// Rows start at the bottom.
void decodeRle(std::span<const std::uint8_t> stream, RleKind kind,
               const std::vector<ColorValue>& palette, Bitmap& bitmap) {
    const bool fourBit = kind == RleKind::FourBit;
    const int width = bitmap.width();
    std::vector<std::uint32_t> raw(palette.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = bitmap.encode(palette[i]);
    const std::uint32_t black = bitmap.encode(clBlack);
    auto rawOf = [&](unsigned index) { return index < raw.size() ? raw[index] : black; };

    int x = 0;                   // 0 .. width: the cursor never passes the row end
    int y = bitmap.height() - 1; // row from the top; -1 once past the top row
    // Writes `count` pixels from the cursor on, the i-th of colour index(i); pixels
    // past the row end are dropped.
    auto put = [&](unsigned count, auto index) {
        const int n = int(std::min<std::int64_t>(count, width - x));
        for (int i = 0; i < n; ++i)
            bitmap.putRaw(x + i, y, rawOf(index(unsigned(i))));
        x += n;
    };

    std::size_t pos = 0;
    while (y >= 0 && stream.size() - pos >= 2) {
        const unsigned count = stream[pos];
        const unsigned value = stream[pos + 1];
        pos += 2;
        if (count > 0) {
            if (fourBit)
                put(count, [&](unsigned i) { return i & 1 ? value & 0xF : value >> 4; });
            else
                put(count, [&](unsigned) { return value; });
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            --y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            if (stream.size() - pos < 2)
                return;
            const int dx = stream[pos];
            const int dy = stream[pos + 1];
            pos += 2;
            if (x + dx > width || dy > y)
                return; // the delta leaves the bitmap
            x += dx;
            y -= dy;
            break;
        }
        default: { // absolute run of `value` pixels
            const std::size_t bytes = fourBit ? (value + 1) / 2 : value;
            const std::size_t present = std::min(bytes, stream.size() - pos);
            const std::uint8_t* data = stream.data() + pos;
            const unsigned pixels =
                unsigned(std::min<std::size_t>(value, fourBit ? present * 2 : present));
            if (fourBit)
                put(pixels, [&](unsigned i) {
                    return i & 1 ? data[i / 2] & 0xFu : unsigned(data[i / 2] >> 4);
                });
            else
                put(pixels, [&](unsigned i) { return unsigned(data[i]); });
            if (present < bytes)
                return; // the stream ends inside the run
            pos += std::min(bytes + (bytes & 1), stream.size() - pos);
            break;
        }
        }
    }
}

} // namespace nuvarel
