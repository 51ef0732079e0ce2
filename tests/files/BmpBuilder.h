#pragma once

#include "imaging/core/Bitmap.h"
#include "imaging/core/ColorValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nuvarel::test {

// Writes small BMP files in memory, field by field in little-endian order, for reader tests
// and fixtures. Start from one of the named pictures, add options, then build():
//
//     auto bytes = BmpBuilder::grey8(4, 3, [](int x, int y) { return x * 60 + y; })
//                      .topDown()
//                      .truncate(100)
//                      .build();
//
// Pixel callbacks take (x, y) with y = 0 at the top, whatever the stored row order. The
// options only change what is written: a builder can make broken files on purpose (wrong
// signature, planes, bit counts, sizes, short files), and it never checks what it writes.
class BmpBuilder {
  public:
    using ColorFn = std::function<ColorValue(int x, int y)>;
    using IndexFn = std::function<std::uint32_t(int x, int y)>;
    using LevelFn = std::function<std::uint8_t(int x, int y)>;

    // 24-bit BGR.
    static BmpBuilder rgb24(int width, int height, ColorFn color);
    // 32-bit pixels 0x00RRGGBB (the 8-8-8 layout), from colours.
    static BmpBuilder rgb32(int width, int height, ColorFn color);
    // 8 bits through a 256-entry grey palette (entry i is (i, i, i)).
    static BmpBuilder grey8(int width, int height, LevelFn level);
    // 1, 4 or 8 bits through `palette`; the callback gives each pixel's index.
    static BmpBuilder indexed(int bitCount, int width, int height, std::vector<ColorValue> palette,
                              IndexFn index);
    // 16 or 32 bits; the callback gives each pixel's raw value (for example 5-5-5 for an
    // uncompressed 16-bit file, or a value fitting the masks given to bitfields()).
    static BmpBuilder packed(int bitCount, int width, int height, IndexFn raw);

    // Rows stored top-down (a negative stored height).
    BmpBuilder& topDown(bool on = true);
    // The bitmap header's size: 12 writes the OS/2 core header (3-byte palette entries, no
    // colours-used field; the palette is padded to 2^bitcount entries); 40, 52, 56, 64,
    // 108, 124 write an info header of that length; a size below 40 writes only the fields
    // that fit, so the colour table follows at once.
    BmpBuilder& headerSize(std::uint32_t size);
    BmpBuilder& os2() { return headerSize(12); }
    // Stores `size` in the header-size field, whatever headerSize() laid out.
    BmpBuilder& storedHeaderSize(std::uint32_t size);
    // The compression field (0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, anything else).
    BmpBuilder& compression(std::uint32_t value);
    // BI_BITFIELDS with these masks: written after a 40-byte header, inside (bytes 40 .. 51)
    // a header of 52 bytes or more, and not at all for other sizes.
    BmpBuilder& bitfields(ColorMasks masks);
    // The colours-used field; by default the palette's length.
    BmpBuilder& colorsUsed(std::uint32_t count);
    // The image-size field; by default the length of the pixel data written.
    BmpBuilder& imageSize(std::uint32_t size);
    // Header fields written as given instead of the picture's own.
    BmpBuilder& planes(std::uint16_t value);
    BmpBuilder& storedBitCount(std::uint16_t value);
    BmpBuilder& storedWidth(std::int32_t value);
    BmpBuilder& storedHeight(std::int32_t value);
    BmpBuilder& signature(std::string twoChars);
    // Pixel data written as given instead of the encoded rows (RLE streams, odd data).
    BmpBuilder& pixelData(std::vector<std::uint8_t> bytes);
    // Bytes of 0xEE between the colour table and the pixel data; the stored pixel-data
    // offset counts them.
    BmpBuilder& gapBeforePixels(std::size_t count);
    // Bytes of 0xEE after the pixel data.
    BmpBuilder& trailingBytes(std::size_t count);
    // Cuts the file after `length` bytes.
    BmpBuilder& truncate(std::size_t length);
    // Both resolution fields; 2835 (72 dpi) by default.
    BmpBuilder& pixelsPerMetre(std::int32_t value);
    // Leaves out the 14-byte file header: the bitmap header, colour table and pixels alone,
    // as an icon stores its images.
    BmpBuilder& noFileHeader();

    int width() const { return width_; }
    int height() const { return height_; }

    // Where each part starts in the built file (before truncation).
    struct Layout {
        std::size_t headerSizeField = 14; // 0 without the file header
        std::size_t header = 14;
        std::size_t masks = 0;
        std::size_t colorTable = 0;
        std::size_t pixelData = 0;
        std::size_t end = 0;
    };
    Layout layout() const;

    std::vector<std::uint8_t> build() const;

  private:
    BmpBuilder(int bitCount, int width, int height);

    std::vector<std::uint8_t> encodedRows() const;
    std::size_t headerBytes() const;
    bool masksAfterHeader() const;
    std::size_t paletteEntries() const;

    int bitCount_;
    int width_;
    int height_;
    bool topDown_ = false;
    std::uint32_t headerSize_ = 40;
    std::optional<std::uint32_t> storedHeaderSize_;
    std::uint32_t compression_ = 0;
    std::optional<ColorMasks> masks_;
    std::vector<ColorValue> palette_;
    std::optional<std::uint32_t> colorsUsed_;
    std::optional<std::uint32_t> imageSize_;
    std::uint16_t planes_ = 1;
    std::optional<std::uint16_t> storedBitCount_;
    std::optional<std::int32_t> storedWidth_;
    std::optional<std::int32_t> storedHeight_;
    std::string signature_ = "BM";
    std::function<std::uint32_t(int, int)> raw_;
    std::optional<std::vector<std::uint8_t>> pixelData_;
    std::size_t gap_ = 0;
    std::size_t trailing_ = 0;
    std::optional<std::size_t> truncate_;
    std::int32_t pixelsPerMetre_ = 2835;
    bool fileHeader_ = true;
};

// A grey level as a colour value.
constexpr ColorValue grey(std::uint8_t level) {
    return rgb(level, level, level);
}

} // namespace nuvarel::test
