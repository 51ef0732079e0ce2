#pragma once

#include "imaging/core/ColorValue.h"
#include "imaging/core/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvarel {

// Where each colour channel sits in a 16- or 32-bit pixel.
struct ColorMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    friend bool operator==(const ColorMasks&, const ColorMasks&) = default;
};

inline constexpr ColorMasks Masks555{0x7C00, 0x03E0, 0x001F};
inline constexpr ColorMasks Masks565{0xF800, 0x07E0, 0x001F};
inline constexpr ColorMasks Masks888{0x00FF0000, 0x0000FF00, 0x000000FF};

enum class RowOrder { TopDown, BottomUp };

// The pen, brush and current position that belong to a bitmap. A fresh bitmap draws with
// a black pen of width 1 and fills with a white brush.
struct DrawingTools {
    ColorValue penColor = clBlack;
    int penWidth = 1;
    ColorValue brushColor = clWhite;
    int x = 0;
    int y = 0;
};

// A device-independent bitmap that keeps the pixel format it was made with: 1, 4 or 8 bits
// through a palette, 16 or 32 bits through channel masks, or 24-bit BGR. Rows are stored
// as the file stored them, so uncompressed pixel data can be read straight into place.
class Bitmap {
  public:
    // The largest bitmap we agree to make: far beyond any camera frame, small enough that
    // its memory (at most 4 bytes a pixel) is always within reach.
    static constexpr std::int64_t MaxPixels = std::int64_t(1) << 28;

    // The empty 0 x 0 bitmap.
    Bitmap();
    // A zero-filled bitmap; throws the out-of-memory system error past MaxPixels.
    Bitmap(int width, int height, int bitCount, RowOrder order = RowOrder::TopDown,
           std::vector<ColorValue> palette = {}, ColorMasks masks = {});
    // A bitmap in the screen's format: 32 bits a pixel, top-down.
    static Bitmap screenFormat(int width, int height);
    // Like the constructor, but the pixel memory is not zeroed: for a reader that writes
    // every byte of bits() itself (the BMP reader reads the file straight into it).
    static Bitmap withUninitializedPixels(int width, int height, int bitCount, RowOrder order,
                                          std::vector<ColorValue> palette, ColorMasks masks);
    // Like the constructor, with pixel memory that a reader has already filled; it must hold
    // exactly the stored rows.
    static Bitmap withPixels(int width, int height, int bitCount, RowOrder order,
                             std::vector<ColorValue> palette, ColorMasks masks, PixelBuffer pixels);

    // The same bitmap, sharing this one's pixel memory until either is drawn on, where the
    // memory allows (PixelBuffer::share).
    std::optional<Bitmap> share() const;

    int width() const { return width_; }
    int height() const { return height_; }
    int bitCount() const { return bitCount_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    RowOrder rowOrder() const { return order_; }
    std::size_t stride() const { return stride_; }
    const std::vector<ColorValue>& palette() const { return palette_; }
    const ColorMasks& masks() const { return masks_; }

    // Pixel memory in storage order. Writing access first gives a bitmap whose memory a load
    // shares with another its own copy.
    std::uint8_t* bits() { return pixels_.mutableData(); }
    const std::uint8_t* bits() const { return pixels_.data(); }
    std::size_t byteCount() const { return pixels_.size(); }

    // Row y of the picture, 0 at the top, whatever the storage order.
    std::uint8_t* scanLine(int y) { return bits() + rowOffset(y); }
    const std::uint8_t* scanLine(int y) const { return bits() + rowOffset(y); }

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // The colour of a pixel; InvalidColor outside the bitmap. An empty bitmap answers the
    // point (0, 0) from a black 1 x 1 placeholder, as the platform does.
    ColorValue pixel(int x, int y) const;
    // The red bytes of row y, one per pixel, for scans that want speed over generality.
    void redRow(int y, std::uint8_t* out) const { redRow(y, 0, width_, out); }
    // The red bytes of `count` columns of row y from column `first`, all inside the bitmap.
    void redRow(int y, int first, int count, std::uint8_t* out) const;

    // The raw pixel value that stores the nearest colour this format can hold.
    std::uint32_t encode(ColorValue c) const;
    // Writes a raw pixel value from encode(); points outside the bitmap are clipped.
    void putRaw(int x, int y, std::uint32_t raw);
    void setPixel(int x, int y, ColorValue c) { putRaw(x, y, encode(c)); }
    // Writes one raw value to pixels x0 .. x1 (both included) of row y, which must lie inside
    // the bitmap: what putRaw does for each, with the row looked up once.
    void putRawRun(int y, int x0, int x1, std::uint32_t raw);
    // Sets every pixel to the nearest colour to `c`.
    void fill(ColorValue c);

    DrawingTools& tools() { return tools_; }
    const DrawingTools& tools() const { return tools_; }

  private:
    enum class Memory { Zeroed, Uninitialized, Given };
    Bitmap(int width, int height, int bitCount, RowOrder order, std::vector<ColorValue> palette,
           ColorMasks masks, Memory memory, PixelBuffer pixels = {});
    std::size_t rowOffset(int y) const {
        return std::size_t(order_ == RowOrder::BottomUp ? height_ - 1 - y : y) * stride_;
    }
    std::uint32_t rawAt(int x, int y) const;
    ColorValue decode(std::uint32_t raw) const;

    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 32;
    RowOrder order_ = RowOrder::TopDown;
    std::size_t stride_ = 0;
    std::vector<ColorValue> palette_;
    ColorMasks masks_ = Masks888;
    PixelBuffer pixels_;
    DrawingTools tools_;
};

// Bytes in one stored row: the bits rounded up to whole 4-byte words.
constexpr std::int64_t bitmapStride(std::int64_t width, int bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

} // namespace nuvarel
