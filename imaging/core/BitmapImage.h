#pragma once

#include "imaging/core/Bitmap.h"

#include <QImage>
#include <array>
#include <cstdint>

namespace nuvarel {

// The display conversion: rows of a bitmap as the screen's opaque 32-bit pixels, 0xFFRRGGBB
// (Qt's QRgb), each pixel the colour that Bitmap::pixel reads. Each pixel format has a row
// loop of its own; the tables it needs are made once, when the converter is made.
class ScreenRows {
  public:
    explicit ScreenRows(const Bitmap& bitmap);

    // Writes pixels x .. x + count - 1 of row y (0 at the top) to `out`. The pixels must lie
    // inside the bitmap.
    void convert(int y, int x, int count, std::uint32_t* out) const;

    // Whether rows are written past the cache (24 bits, and 32 bits in the 8-8-8 layout): then
    // only the reads care in which order rows come, and the bitmap's memory order is best;
    // other formats are best converted in the screen's order.
    bool streamsRows() const;

  private:
    // How one colour channel of a 16- or 32-bit pixel becomes 8 bits.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int narrow = 0; // right shift for a channel wider than 8 bits
        bool widen = false;
        std::array<std::uint8_t, 256> widened{};
    };
    static Channel channelFor(std::uint32_t mask);
    std::uint32_t fromMasks(std::uint32_t raw) const;

    const Bitmap& bitmap_;
    std::array<std::uint32_t, 256> palette_{};
    bool greyRamp_ = false;
    Channel red_, green_, blue_;
};

// The widest row loops the converter may choose, for every converter from now on. The
// processor's own choice hides the narrower loops on any machine that has the wider ones;
// tests lower the limit to run each of them.
enum class RowLoops { Plain, Sse2, Ssse3, Avx2 };
void limitRowLoops(RowLoops widest);

// The whole bitmap as Qt paints it, in QImage::Format_RGB32.
QImage toQImage(const Bitmap& bitmap);

} // namespace nuvarel
