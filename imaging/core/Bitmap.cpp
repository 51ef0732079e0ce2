/*
 * Implements Bitmap: the constructor checks depth and size, picks default channel masks and
 * allocates, zeroes or adopts pixel memory of exactly stride × height bytes. Reads go from rawAt,
 * which unpacks the bits of one pixel, to decode, which turns them into a colour through the
 * palette, the channel masks or fixed BGR. Writes run the other way: encode picks a raw value,
 * then putRaw or putRawRun packs it into the row. Every accessor goes through scanLine, so y is
 * counted from the top whatever the storage order.
 */
#include "imaging/core/Bitmap.h"

#include "imaging/core/ChannelBits.h"

#include "imaging/core/ImageError.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace nuvarel {
namespace {

// A mask's bit field: its lowest bit and its width, both 0 for an empty mask.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channelOf(std::uint32_t mask) {
    if (mask == 0)
        return {};
    // Example: 0x07E0 gives shift 5, and 0x07E0 >> 5 = 0x3F gives 6 bits. The width runs to the
    // highest set bit, so any clear bits inside the mask are counted too.
    const int shift = std::countr_zero(mask);
    return {shift, int(std::bit_width(mask >> shift))};
}

std::uint8_t readChannel(std::uint32_t raw, std::uint32_t mask) {
    const Channel c = channelOf(mask);
    if (c.bits == 0)
        return 0;
    // Isolates the field, moves it down to bit 0 and widens it to 8 bits.
    return std::uint8_t(rescaleChannel((raw & mask) >> c.shift, c.bits, 8));
}

std::uint32_t writeChannel(std::uint8_t value, std::uint32_t mask) {
    const Channel c = channelOf(mask);
    if (c.bits == 0)
        return 0;
    // Masking after the shift keeps the rescaled value inside the channel's field.
    return (rescaleChannel(value, 8, c.bits) << c.shift) & mask;
}

int squaredDistance(ColorValue a, ColorValue b) {
    const int dr = redOf(a) - redOf(b);
    const int dg = greenOf(a) - greenOf(b);
    const int db = blueOf(a) - blueOf(b);
    // At most 3 × 255² = 195075, well within int.
    return dr * dr + dg * dg + db * db;
}

// The nearest of the first `count` palette entries; the lower index wins a tie.
std::uint32_t nearestEntry(const std::vector<ColorValue>& palette, std::size_t count,
                           ColorValue c) {
    std::uint32_t best = 0;
    // Starting at the int maximum lets the first entry always win; with count 0 the result is
    // index 0.
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < count; ++i) {
        const int d = squaredDistance(palette[i], c);
        if (d < bestDistance) {
            bestDistance = d;
            best = std::uint32_t(i);
        }
    }
    return best;
}

// 1, 4 and 8 are the only depths under 16 that the constructor accepts.
bool isIndexed(int bitCount) {
    return bitCount <= 8;
}

} // namespace

Bitmap::Bitmap() = default;

Bitmap::Bitmap(int width, int height, int bitCount, RowOrder order, std::vector<ColorValue> palette,
               ColorMasks masks)
    : Bitmap(width, height, bitCount, order, std::move(palette), masks, Memory::Zeroed) {}

Bitmap Bitmap::withUninitializedPixels(int width, int height, int bitCount, RowOrder order,
                                       std::vector<ColorValue> palette, ColorMasks masks) {
    return Bitmap(width, height, bitCount, order, std::move(palette), masks, Memory::Uninitialized);
}

Bitmap Bitmap::withPixels(int width, int height, int bitCount, RowOrder order,
                          std::vector<ColorValue> palette, ColorMasks masks, PixelBuffer pixels) {
    return Bitmap(width, height, bitCount, order, std::move(palette), masks, Memory::Given,
                  std::move(pixels));
}

std::optional<Bitmap> Bitmap::share() const {
    std::optional<PixelBuffer> pixels = pixels_.share();
    if (!pixels)
        return std::nullopt;
    // The copy keeps this bitmap's pen, brush and position as well as its pixels.
    Bitmap copy(width_, height_, bitCount_, order_, palette_, masks_, Memory::Given,
                std::move(*pixels));
    copy.tools_ = tools_;
    return copy;
}

Bitmap::Bitmap(int width, int height, int bitCount, RowOrder order, std::vector<ColorValue> palette,
               ColorMasks masks, Memory memory, PixelBuffer pixels)
    : width_(width), height_(height), bitCount_(bitCount), order_(order),
      palette_(std::move(palette)) {
    if (width < 0 || height < 0 ||
        (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
         bitCount != 32))
        throw ImageError(messages::invalidBitmap());
    // The product is taken in 64 bits so it cannot overflow int. For example, 20000 × 20000 =
    // 400,000,000 exceeds 2^28 = 268,435,456 and is refused.
    if (std::int64_t(width) * height > MaxPixels)
        throw ImageError(messages::outOfMemory());
    // All-zero masks mean none were given: 16 bits then default to 5-5-5 and 32 bits to 8-8-8.
    // Indexed and 24-bit formats never read masks_.
    if (bitCount == 16)
        masks_ = masks == ColorMasks{} ? Masks555 : masks;
    else if (bitCount == 32)
        masks_ = masks == ColorMasks{} ? Masks888 : masks;
    // Example: width 10 at 24 bits is 240 bits, and (240 + 31) / 32 × 4 gives 32 bytes.
    stride_ = std::size_t(bitmapStride(width, bitCount));
    const std::size_t size = stride_ * std::size_t(height);
    switch (memory) {
    case Memory::Zeroed:
        pixels_ = PixelBuffer(size);
        break;
    case Memory::Uninitialized:
        pixels_ = PixelBuffer(size, PixelBuffer::Uninitialized{});
        break;
    case Memory::Given:
        // Adopted memory must match the computed layout exactly, or row addressing would go past
        // it.
        if (pixels.size() != size)
            throw ImageError(messages::invalidBitmap());
        pixels_ = std::move(pixels);
        break;
    }
}

Bitmap Bitmap::screenFormat(int width, int height) {
    return Bitmap(width, height, 32);
}

std::uint32_t Bitmap::rawAt(int x, int y) const {
    const std::uint8_t* row = scanLine(y);
    switch (bitCount_) {
    case 1:
        // The leftmost pixel is the byte's top bit. For example, x = 9 reads byte 1, shifted right
        // by 6.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // An even x sits in the high nibble.
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        // Multi-byte pixels are stored little-endian.
        return std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8;
    case 24:
        return std::uint32_t(row[3 * x]) | std::uint32_t(row[3 * x + 1]) << 8 |
               std::uint32_t(row[3 * x + 2]) << 16;
    // 32 bits is the only depth left here.
    default:
        return std::uint32_t(row[4 * x]) | std::uint32_t(row[4 * x + 1]) << 8 |
               std::uint32_t(row[4 * x + 2]) << 16 | std::uint32_t(row[4 * x + 3]) << 24;
    }
}

ColorValue Bitmap::decode(std::uint32_t raw) const {
    if (isIndexed(bitCount_))
        return raw < palette_.size() ? palette_[raw] : clBlack;
    if (bitCount_ == 24)
        return rgb(std::uint8_t(raw >> 16), std::uint8_t(raw >> 8), std::uint8_t(raw));
    return rgb(readChannel(raw, masks_.red), readChannel(raw, masks_.green),
               readChannel(raw, masks_.blue));
}

ColorValue Bitmap::pixel(int x, int y) const {
    if (isEmpty())
        return x == 0 && y == 0 ? clBlack : InvalidColor;
    if (!contains(x, y))
        return InvalidColor;
    return decode(rawAt(x, y));
}

void Bitmap::redRow(int y, int first, int count, std::uint8_t* out) const {
    const std::uint8_t* row = scanLine(y);
    const int end = first + count;
    if (bitCount_ == 24) {
        for (int x = first; x < end; ++x)
            *out++ = row[3 * x + 2];
    } else if (bitCount_ == 32 && masks_ == Masks888) {
        for (int x = first; x < end; ++x)
            *out++ = row[4 * x + 2];
    } else if (bitCount_ == 8) {
        // Rebuilt on each call from the palette; entries past its end stay 0.
        std::uint8_t lut[256] = {};
        for (std::size_t i = 0; i < palette_.size() && i < 256; ++i)
            lut[i] = redOf(palette_[i]);
        for (int x = first; x < end; ++x)
            *out++ = lut[row[x]];
    } else {
        // Other formats take the general path, one pixel at a time.
        for (int x = first; x < end; ++x)
            *out++ = redOf(decode(rawAt(x, y)));
    }
}

std::uint32_t Bitmap::encode(ColorValue c) const {
    if (isIndexed(bitCount_)) {
        const std::size_t count =
            std::min<std::size_t>(palette_.size(), std::size_t(1) << bitCount_);
        if (bitCount_ == 1 && count == 2) {
            // A monochrome pen keeps an exact match; any other colour is drawn in the entry
            // opposite to the one the (white) background maps to.
            if (palette_[0] == c)
                return 0;
            if (palette_[1] == c)
                return 1;
            // If white is nearest to entry 0, the pen gets entry 1, and the other way round.
            return 1 - nearestEntry(palette_, count, clWhite);
        }
        return nearestEntry(palette_, count, c);
    }
    if (bitCount_ == 24)
        return std::uint32_t(blueOf(c)) | std::uint32_t(greenOf(c)) << 8 |
               std::uint32_t(redOf(c)) << 16;
    return writeChannel(redOf(c), masks_.red) | writeChannel(greenOf(c), masks_.green) |
           writeChannel(blueOf(c), masks_.blue);
}

void Bitmap::putRaw(int x, int y, std::uint32_t raw) {
    // Clips here, so callers such as setPixel may pass any point.
    if (!contains(x, y))
        return;
    std::uint8_t* row = scanLine(y);
    switch (bitCount_) {
    case 1: {
        const std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
        row[x >> 3] = std::uint8_t((row[x >> 3] & ~bit) | (raw & 1 ? bit : 0));
        break;
    }
    case 4: {
        std::uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? std::uint8_t((byte & 0xF0) | (raw & 0xF))
                       : std::uint8_t((byte & 0x0F) | (raw & 0xF) << 4);
        break;
    }
    case 8:
        row[x] = std::uint8_t(raw);
        break;
    case 16:
        row[2 * x] = std::uint8_t(raw);
        row[2 * x + 1] = std::uint8_t(raw >> 8);
        break;
    case 24:
        row[3 * x] = std::uint8_t(raw);
        row[3 * x + 1] = std::uint8_t(raw >> 8);
        row[3 * x + 2] = std::uint8_t(raw >> 16);
        break;
    default:
        row[4 * x] = std::uint8_t(raw);
        row[4 * x + 1] = std::uint8_t(raw >> 8);
        row[4 * x + 2] = std::uint8_t(raw >> 16);
        row[4 * x + 3] = std::uint8_t(raw >> 24);
        break;
    }
}

void Bitmap::putRawRun(int y, int x0, int x1, std::uint32_t raw) {
    // No clipping here; x0 ≤ x1 must both lie in the row, or the fills write past it.
    std::uint8_t* row = scanLine(y);
    switch (bitCount_) {
    case 8:
        std::fill(row + x0, row + x1 + 1, std::uint8_t(raw));
        break;
    case 24:
        for (std::uint8_t* p = row + 3 * std::size_t(x0); p <= row + 3 * std::size_t(x1); p += 3) {
            p[0] = std::uint8_t(raw);
            p[1] = std::uint8_t(raw >> 8);
            p[2] = std::uint8_t(raw >> 16);
        }
        break;
    case 32: {
        const std::uint8_t bytes[4] = {std::uint8_t(raw), std::uint8_t(raw >> 8),
                                       std::uint8_t(raw >> 16), std::uint8_t(raw >> 24)};
        for (std::uint8_t* p = row + 4 * std::size_t(x0); p <= row + 4 * std::size_t(x1); p += 4)
            std::memcpy(p, bytes, 4);
        break;
    }
    default:
        // 1-, 4- and 16-bit pixels don't fill whole bytes one at a time, so each goes through
        // putRaw.
        for (int x = x0; x <= x1; ++x)
            putRaw(x, y, raw);
        break;
    }
}

void Bitmap::fill(ColorValue c) {
    const std::uint32_t raw = encode(c);
    for (int y = 0; y < height_; ++y)
        if (width_ > 0)
            putRawRun(y, 0, width_ - 1, raw);
}

} // namespace nuvarel
