/*
 * Builds BMP files byte by byte for tests, from a function giving each pixel's stored value plus
 * optional overrides of header fields. A factory fixes the bit count and sets raw_ (and the
 * palette for indexed files), then chained setters change fields, add a gap, trailing bytes or a
 * cut. build takes the offsets of every part from layout, encodes the rows with encodedRows, and
 * writes the file header, info or core header, masks, colour table and pixels at those offsets.
 * layout and build each call encodedRows, so raw_ runs twice for every pixel of one build.
 */
#include "files/BmpBuilder.h"

#include <algorithm>

namespace nuvarel::test {
namespace {

// Little-endian, low byte first (0x1234 lands as 34 12); out must already hold the two bytes, it
// is never grown.
void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

// Same as putU16 for four bytes, low byte first.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Packs as 0x00RRGGBB, and encodedRows writes low bytes first, so a pixel lands in BMP's blue,
// green, red order: rgb(11, 20, 1) packs to 0x0B1401 and is stored as 01 14 0B.
std::uint32_t packed888(ColorValue c) {
    return std::uint32_t(redOf(c)) << 16 | std::uint32_t(greenOf(c)) << 8 | blueOf(c);
}

} // namespace

BmpBuilder::BmpBuilder(int bitCount, int width, int height)
    : bitCount_(bitCount), width_(width), height_(height) {}

BmpBuilder BmpBuilder::rgb24(int width, int height, ColorFn color) {
    BmpBuilder b(24, width, height);
    b.raw_ = [color](int x, int y) { return packed888(color(x, y)); };
    return b;
}

BmpBuilder BmpBuilder::rgb32(int width, int height, ColorFn color) {
    BmpBuilder b(32, width, height);
    b.raw_ = [color](int x, int y) { return packed888(color(x, y)); };
    return b;
}

// Entry i of the palette is grey(i), so each level is used directly as its own index.
BmpBuilder BmpBuilder::grey8(int width, int height, LevelFn level) {
    std::vector<ColorValue> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[std::size_t(i)] = grey(std::uint8_t(i));
    return indexed(8, width, height, std::move(greys),
                   [level](int x, int y) { return std::uint32_t(level(x, y)); });
}

// The palette is stored as given, and nothing here checks it against the bit count.
BmpBuilder BmpBuilder::indexed(int bitCount, int width, int height, std::vector<ColorValue> palette,
                               IndexFn index) {
    BmpBuilder b(bitCount, width, height);
    b.palette_ = std::move(palette);
    b.raw_ = std::move(index);
    return b;
}

// No palette: raw gives the stored word itself, such as a 16-bit value laid out under given masks.
BmpBuilder BmpBuilder::packed(int bitCount, int width, int height, IndexFn raw) {
    BmpBuilder b(bitCount, width, height);
    b.raw_ = std::move(raw);
    return b;
}

BmpBuilder& BmpBuilder::topDown(bool on) {
    topDown_ = on;
    return *this;
}
BmpBuilder& BmpBuilder::headerSize(std::uint32_t size) {
    headerSize_ = size;
    return *this;
}
// Changes only the size field written to the file; layout still follows headerSize_.
BmpBuilder& BmpBuilder::storedHeaderSize(std::uint32_t size) {
    storedHeaderSize_ = size;
    return *this;
}
BmpBuilder& BmpBuilder::compression(std::uint32_t value) {
    compression_ = value;
    return *this;
}
// Also sets compression to 3, so a later compression() call overrides that value while keeping the
// masks.
BmpBuilder& BmpBuilder::bitfields(ColorMasks masks) {
    compression_ = 3;
    masks_ = masks;
    return *this;
}
BmpBuilder& BmpBuilder::colorsUsed(std::uint32_t count) {
    colorsUsed_ = count;
    return *this;
}
BmpBuilder& BmpBuilder::imageSize(std::uint32_t size) {
    imageSize_ = size;
    return *this;
}
BmpBuilder& BmpBuilder::planes(std::uint16_t value) {
    planes_ = value;
    return *this;
}
BmpBuilder& BmpBuilder::storedBitCount(std::uint16_t value) {
    storedBitCount_ = value;
    return *this;
}
// Only the width field is overridden; rows are still encoded at width_.
BmpBuilder& BmpBuilder::storedWidth(std::int32_t value) {
    storedWidth_ = value;
    return *this;
}
BmpBuilder& BmpBuilder::storedHeight(std::int32_t value) {
    storedHeight_ = value;
    return *this;
}
BmpBuilder& BmpBuilder::signature(std::string twoChars) {
    signature_ = std::move(twoChars);
    return *this;
}
BmpBuilder& BmpBuilder::pixelData(std::vector<std::uint8_t> bytes) {
    pixelData_ = std::move(bytes);
    return *this;
}
// The gap is filled with 0xEE and pushes the pixel data back by count bytes.
BmpBuilder& BmpBuilder::gapBeforePixels(std::size_t count) {
    gap_ = count;
    return *this;
}
BmpBuilder& BmpBuilder::trailingBytes(std::size_t count) {
    trailing_ = count;
    return *this;
}
BmpBuilder& BmpBuilder::truncate(std::size_t length) {
    truncate_ = length;
    return *this;
}
BmpBuilder& BmpBuilder::pixelsPerMetre(std::int32_t value) {
    pixelsPerMetre_ = value;
    return *this;
}
BmpBuilder& BmpBuilder::noFileHeader() {
    fileHeader_ = false;
    return *this;
}

// The laid-out size of the header, as opposed to the size field that storedHeaderSize may
// override.
std::size_t BmpBuilder::headerBytes() const {
    return headerSize_;
}

// Only a 40-byte header takes its masks as 12 separate bytes after it; headers of 52 bytes or more
// carry them inside.
bool BmpBuilder::masksAfterHeader() const {
    return masks_ && headerSize_ == 40;
}

// A 12-byte core header with 8 bits or fewer gets a full table: 2 colours at 4 bits give 16
// entries, the rest black.
std::size_t BmpBuilder::paletteEntries() const {
    if (headerSize_ == 12 && bitCount_ <= 8)
        return std::max(palette_.size(), std::size_t(1) << bitCount_);
    return palette_.size();
}

std::vector<std::uint8_t> BmpBuilder::encodedRows() const {
    // Bytes set through pixelData are used verbatim, whatever the size or bit count.
    if (pixelData_)
        return *pixelData_;
    const std::size_t stride = std::size_t(bitmapStride(width_, bitCount_));
    // Rows start zeroed, so the padding stays 0 and the OR of sub-byte pixels starts from a clear
    // byte.
    std::vector<std::uint8_t> rows(stride * std::size_t(height_));
    for (int y = 0; y < height_; ++y) {
        // Row y from the top sits at stored row y (top-down) or height - 1 - y (bottom-up).
        std::uint8_t* row = rows.data() + stride * std::size_t(topDown_ ? y : height_ - 1 - y);
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t v = raw_ ? raw_(x, y) : 0;
            switch (bitCount_) {
            case 1:
                // Leftmost pixel in the high bit: x = 9 sets bit 6 of byte 1.
                row[x / 8] |= std::uint8_t((v & 1) << (7 - x % 8));
                break;
            case 4:
                // An even x takes the high nibble, an odd x the low nibble.
                row[x / 2] |= std::uint8_t((v & 0xF) << (x % 2 ? 0 : 4));
                break;
            case 8:
                row[x] = std::uint8_t(v);
                break;
            case 16:
                row[2 * x] = std::uint8_t(v);
                row[2 * x + 1] = std::uint8_t(v >> 8);
                break;
            case 24:
                row[3 * x] = std::uint8_t(v);
                row[3 * x + 1] = std::uint8_t(v >> 8);
                row[3 * x + 2] = std::uint8_t(v >> 16);
                break;
            // Every bit count not listed above, 32 included, writes 4 bytes per pixel, low byte
            // first.
            default:
                for (int i = 0; i < 4; ++i)
                    row[4 * x + i] = std::uint8_t(v >> (8 * i));
                break;
            }
        }
    }
    return rows;
}

BmpBuilder::Layout BmpBuilder::layout() const {
    Layout l;
    // Without a file header the info or core header starts at offset 0.
    if (!fileHeader_)
        l.headerSizeField = l.header = 0;
    l.masks = l.header + headerBytes();
    l.colorTable = l.masks + (masksAfterHeader() ? 12 : 0);
    // Entries take 3 bytes in a core header and 4 otherwise, so 256 colours after a 40-byte header
    // take 1024 bytes.
    l.pixelData = l.colorTable + paletteEntries() * (headerSize_ == 12 ? 3 : 4) + gap_;
    l.end = l.pixelData + encodedRows().size() + trailing_;
    return l;
}

std::vector<std::uint8_t> BmpBuilder::build() const {
    const Layout l = layout();
    const std::vector<std::uint8_t> rows = encodedRows();
    // Starting from zeros keeps the reserved fields, the important-colour count and the fourth
    // byte of each entry at 0.
    std::vector<std::uint8_t> out(l.end, 0);

    if (fileHeader_) {
        // File header. 0: signature, 2: file size, 6: reserved, 10: pixel-data offset.
        out[0] = std::uint8_t(signature_.size() > 0 ? signature_[0] : 0);
        out[1] = std::uint8_t(signature_.size() > 1 ? signature_[1] : 0);
        putU32(out, 2, std::uint32_t(l.end));
        putU32(out, 10, std::uint32_t(l.pixelData));
    }

    const std::uint16_t bitCount = storedBitCount_.value_or(std::uint16_t(bitCount_));
    const std::int32_t width = storedWidth_.value_or(width_);
    // A negative height marks the rows as top-down, unless storedHeight overrides it.
    const std::int32_t height = storedHeight_.value_or(topDown_ ? -height_ : height_);
    const std::size_t h = l.header;
    if (headerSize_ == 12) {
        // OS/2 core header. 0: size, 4: width, 6: height, 8: planes, 10: bit count.
        putU32(out, h, storedHeaderSize_.value_or(12));
        // Core header fields are 16 bits wide, so only the low 16 bits of width and height are
        // kept.
        putU16(out, h + 4, std::uint16_t(width));
        putU16(out, h + 6, std::uint16_t(height));
        putU16(out, h + 8, planes_);
        putU16(out, h + 10, bitCount);
    } else {
        // Info header, written into a 52-byte scratch and cut to the laid-out size.
        // 0: size, 4: width, 8: height, 12: planes, 14: bit count, 16: compression,
        // 20: image size, 24/28: pixels per metre, 32: colours used, 36: important,
        // 40/44/48: masks (52 bytes and more).
        std::vector<std::uint8_t> info(std::max<std::size_t>(headerSize_, 52), 0);
        putU32(info, 0, storedHeaderSize_.value_or(headerSize_));
        putU32(info, 4, std::uint32_t(width));
        putU32(info, 8, std::uint32_t(height));
        putU16(info, 12, planes_);
        putU16(info, 14, bitCount);
        putU32(info, 16, compression_);
        // Defaults to the byte count of the encoded rows, or of the pixelData bytes when those are
        // set.
        putU32(info, 20, imageSize_.value_or(std::uint32_t(rows.size())));
        putU32(info, 24, std::uint32_t(pixelsPerMetre_));
        putU32(info, 28, std::uint32_t(pixelsPerMetre_));
        // Defaults to palette_.size(), not to the padded count from paletteEntries.
        putU32(info, 32, colorsUsed_.value_or(std::uint32_t(palette_.size())));
        if (masks_ && headerSize_ >= 52) {
            putU32(info, 40, masks_->red);
            putU32(info, 44, masks_->green);
            putU32(info, 48, masks_->blue);
        }
        // Only headerBytes of the scratch go out: a 40-byte header drops the mask slots, and a
        // 108-byte header keeps zeros after byte 52.
        std::copy_n(info.begin(), headerBytes(), out.begin() + std::ptrdiff_t(h));
    }

    if (masksAfterHeader()) {
        putU32(out, l.masks, masks_->red);
        putU32(out, l.masks + 4, masks_->green);
        putU32(out, l.masks + 8, masks_->blue);
    }

    const std::size_t entrySize = headerSize_ == 12 ? 3 : 4;
    for (std::size_t i = 0; i < paletteEntries(); ++i) {
        // Entries beyond the given palette are black, written blue, green, red.
        const ColorValue c = i < palette_.size() ? palette_[i] : clBlack;
        std::uint8_t* e = out.data() + l.colorTable + i * entrySize;
        e[0] = blueOf(c);
        e[1] = greenOf(c);
        e[2] = redOf(c);
    }

    std::fill_n(out.begin() + std::ptrdiff_t(l.pixelData - gap_), gap_, 0xEE);
    std::copy(rows.begin(), rows.end(), out.begin() + std::ptrdiff_t(l.pixelData));
    // The trailing bytes are the last ones in out, after the rows, filled with 0xEE.
    std::fill_n(out.end() - std::ptrdiff_t(trailing_), trailing_, 0xEE);

    // A cut at or beyond the full size is ignored; shorter ones drop everything after it, whatever
    // part that is.
    if (truncate_ && *truncate_ < out.size())
        out.resize(*truncate_);
    return out;
}

} // namespace nuvarel::test
