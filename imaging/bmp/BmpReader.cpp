// The Windows BMP reader.
//
// A BMP file is a 14-byte file header ("BM", file size, two reserved words, pixel-data
// offset), then a bitmap header whose first 4 bytes give its own size, then (sometimes)
// three colour masks, then a colour table, then the pixel data. The format grew by making
// that header longer, and the size field is how a reader tells the variants apart:
//
//   12 bytes   OS/2 1.x BITMAPCOREHEADER: 16-bit unsigned width and height, planes, bit
//              count. No compression field; colour-table entries are 3 bytes (B, G, R).
//   40 bytes   Windows 3 BITMAPINFOHEADER: signed 32-bit width and height (a negative
//              height means the rows are stored top-down), compression, image size,
//              colours used. With BI_BITFIELDS the three 4-byte masks follow the header.
//   52, 56     BITMAPV2/V3INFOHEADER (Adobe): the masks are the header's bytes 40 .. 51.
//   64         OS/2 2.x BITMAPINFOHEADER2: the 40-byte layout plus OS/2 fields; its own
//              compression codes 3 (Huffman 1D) and 4 (RLE24) clash with Windows' codes.
//   108, 124   Windows 95/98 BITMAPV4/V5HEADER: masks inside, then colour space, gamma and
//              (V5) an ICC profile reference, none of which we use.
//
// We read 1, 4 and 8 bits through a colour table, 16 and 32 bits through colour masks, and
// 24-bit BGR; uncompressed (BI_RGB), RLE8, RLE4 and BI_BITFIELDS. Everything that Windows
// would refuse to make into a bitmap fails with "Bitmap ist ungültig": other bit counts
// (0, 2, 64, ...), JPEG or PNG payloads (4, 5), BI_ALPHABITFIELDS (6), OS/2 Huffman and
// RLE24, a compression that does not fit the bit count, RLE stored top-down, a negative
// width, a height of INT_MIN, a plane count other than 1, colour masks with a gap.
//
// The product's rules on top of the format:
//   - Only the signature of the file header is tested; the stored file size and the pixel
//     data offset are not used. The pixel data start directly after the colour table, so a
//     file with a gap before its pixel data reads shifted. This is intended.
//   - A header size of 12 is the OS/2 core header; any other size is read as a Windows info
//     header of at least 40 bytes, and we skip to the end of the stated size without
//     allocating anything from it. A stated size below 40 (but not 12) is taken as 40: its
//     40 bytes are read as an info header and the colour table follows them. This is how
//     the OS/2 2.x 16-byte header (BMP Suite q/pal8os2v2-16) comes to read its colour table
//     as header fields.
//   - The three masks follow the header only for a header of exactly 40 bytes (or a
//     shorter one taken as 40) with 16 or 32 bits and BI_BITFIELDS; from 52 bytes on they
//     are inside the header; between 41 and 51 bytes BI_BITFIELDS fails. Uncompressed
//     16-bit pixels are 5-5-5, uncompressed 32-bit pixels 8-8-8. A zero mask reads 0 in its
//     channel (three zero masks: a black picture); overlapping masks are allowed.
//   - The colour table has the colours-used count of entries, or when that is 0 2^bitcount
//     for 1, 4 and 8 bits and none otherwise. It is read and dropped for 16, 24 and 32 bits.
//     Only the first 2^bitcount entries can ever be indexed, so only those are kept.
//
// Short and odd files:
//   - A zero-length file is the empty 0 x 0 bitmap.
//   - A file that ends inside the file header, the header-size field, the bitmap header,
//     the masks or the colour table fails with "Stream-Lesefehler". The file's size is
//     checked before anything is read or allocated from a header field, so a colours-used
//     count of 2^31 in a tiny file fails on that check and allocates nothing.
//   - The checks that need only the header (bit count, compression, planes, sizes) are made
//     as soon as the header has been read, before masks and colour table: a file that is
//     both malformed and short fails as malformed.
//   - A width x height above Bitmap::MaxPixels fails with the system's out-of-memory error
//     when the bitmap is about to be made, after the colour table, and before anything
//     large is allocated. A width or height of 0 is a bitmap of that size without pixels.
//   - The pixel data are the stored image size of bytes, or when that is 0 the 4-byte
//     aligned row length times the height. A file that holds fewer loads all the same with
//     the missing bytes zero (black, or palette entry 0); surplus bytes are ignored.
//     Uncompressed data keep the file's own format and row order and are read straight
//     into the bitmap's memory (not zeroed first when the file fills it).
//   - RLE data are decoded into a 32-bit top-down bitmap in the screen's format, starting
//     black. The decoder is lenient and never reads past the stream: pixels outside the
//     bitmap are dropped (a run does not wrap into the next row), a delta that leaves the
//     bitmap (above the top row, or right of the row end) ends the decoding, so do more line
//     ends than rows, a missing end-of-bitmap marker is fine, and a stream that ends early
//     (even inside a run) leaves the rest black.
//
// Nothing is half done: the reader builds a new bitmap and returns it only when the whole
// file has been read, and throws ImageError at the first failure.
//
// The shape follows Mozilla's nsBMPDecoder: named steps, little-endian field reads at
// commented offsets (never a struct cast over bytes), and named bound predicates checked
// before each use.

#include "imaging/bmp/BmpReader.h"

#include "imaging/bmp/RleDecoder.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/LittleEndian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace nuvarel {
namespace {

constexpr std::uint64_t FileHeaderSize = 14;    // BITMAPFILEHEADER
constexpr std::uint32_t CoreHeaderSize = 12;    // OS/2 1.x BITMAPCOREHEADER
constexpr std::uint32_t InfoHeaderSize = 40;    // BITMAPINFOHEADER
constexpr std::uint32_t MasksInHeaderSize = 52; // BITMAPV2INFOHEADER and longer
constexpr std::uint64_t BitFieldsSize = 12;     // three 4-byte masks after a 40-byte header

enum Compression : std::uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
};

// ---- Failures ------------------------------------------------------------------------

[[noreturn]] void failInvalid() {
    throw ImageError(messages::invalidBitmap());
}
[[noreturn]] void failShort() {
    throw ImageError(messages::streamReadError());
}
[[noreturn]] void failTooBig() {
    throw ImageError(messages::outOfMemory());
}

// ---- Bound predicates ----------------------------------------------------------------

// The source holds `length` bytes from `offset` on.
bool fileHolds(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
    return offset <= source.size() && length <= source.size() - offset;
}

// a * b, unless that overflows 64 bits.
std::optional<std::uint64_t> checkedProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

bool isValidBitCount(unsigned bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
           bitCount == 32;
}

bool isIndexed(unsigned bitCount) {
    return bitCount <= 8;
}

bool isRle(std::uint32_t compression) {
    return compression == BI_RLE8 || compression == BI_RLE4;
}

// Which compressions each bit count allows; RLE only bottom-up.
bool compressionFits(std::uint32_t compression, unsigned bitCount, bool topDown) {
    switch (compression) {
    case BI_RGB:
        return true;
    case BI_RLE8:
        return bitCount == 8 && !topDown;
    case BI_RLE4:
        return bitCount == 4 && !topDown;
    case BI_BITFIELDS:
        return bitCount == 16 || bitCount == 32;
    default:
        return false;
    }
}

// The set bits of a mask are one run (no gap); an empty mask counts as one.
bool isContiguousMask(std::uint32_t mask) {
    if (mask == 0)
        return true;
    const std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

bool pixelCountOk(std::int64_t width, std::int64_t height) {
    return width * height <= Bitmap::MaxPixels;
}

// ---- The reader ----------------------------------------------------------------------

// What the bitmap header says, in the terms the later steps need.
struct Header {
    std::uint32_t size = 0; // as stored
    bool isCore = false;    // OS/2 1.x 12-byte header
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored: negative = top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t imageSize = 0; // stored length of the pixel data; 0 = computed
    std::uint32_t colorsUsed = 0;
    std::optional<ColorMasks> masksInHeader; // bytes 40 .. 51 of a header of 52 or more
};

class BmpReader {
  public:
    explicit BmpReader(ByteSource& source) : source_(source) {}

    Bitmap read() {
        if (source_.size() == 0)
            return Bitmap();
        readFileHeader();
        readInfoHeaderSize();
        readInfoHeader();
        checkHeader();
        readBitFields();
        readColorTable();
        if (!pixelCountOk(header_.width, absHeight()))
            failTooBig();
        return isRle(header_.compression) ? readRleSegments() : readPixelRows();
    }

  private:
    // Reads `count` bytes at the current offset and moves past them, or fails as short.
    void readExactly(void* destination, std::size_t count) {
        if (!fileHolds(source_, offset_, count) ||
            source_.readAt(offset_, destination, count) != count)
            failShort();
        offset_ += count;
    }

    int absHeight() const { return header_.height < 0 ? -header_.height : header_.height; }
    bool isTopDown() const { return header_.height < 0; }

    // Step 1: the 14-byte file header.
    void readFileHeader() {
        std::array<std::uint8_t, FileHeaderSize> h{};
        readExactly(h.data(), h.size());
        // 0: signature "BM"
        // 2: file size (not used), 6: two reserved words, 10: pixel-data offset (not used)
        if (h[0] != 'B' || h[1] != 'M')
            failInvalid();
    }

    // Step 2: the 4-byte size that opens the bitmap header and tells its variant.
    void readInfoHeaderSize() {
        std::array<std::uint8_t, 4> field{};
        if (!fileHolds(source_, offset_, field.size()) ||
            source_.readAt(offset_, field.data(), field.size()) != field.size())
            failShort();
        header_.size = le::u32(field, 0);
        header_.isCore = header_.size == CoreHeaderSize;
    }

    // Step 3: the bitmap header itself, up to the end of its stated size.
    void readInfoHeader() {
        const std::uint64_t start = offset_;
        if (header_.isCore) {
            std::array<std::uint8_t, CoreHeaderSize> h{};
            readExactly(h.data(), h.size());
            // 0: size, 4: width (u16), 6: height (u16), 8: planes, 10: bit count
            header_.width = le::u16(h, 4);
            header_.height = le::u16(h, 6);
            header_.planes = le::u16(h, 8);
            header_.bitCount = le::u16(h, 10);
            return;
        }

        // A stated size below 40 is taken as 40. Beyond 52 bytes nothing is needed, so the
        // rest is only checked to be there and skipped.
        const std::uint64_t size = std::max(header_.size, InfoHeaderSize);
        if (!fileHolds(source_, start, size))
            failShort();
        std::array<std::uint8_t, MasksInHeaderSize> h{};
        readExactly(h.data(), std::size_t(std::min<std::uint64_t>(size, h.size())));
        // 0: size, 4: width (i32), 8: height (i32, negative = top-down), 12: planes,
        // 14: bit count, 16: compression, 20: image size, 24/28: pixels per metre (not
        // used), 32: colours used, 36: colours important (not used)
        header_.width = le::i32(h, 4);
        header_.height = le::i32(h, 8);
        header_.planes = le::u16(h, 12);
        header_.bitCount = le::u16(h, 14);
        header_.compression = le::u32(h, 16);
        header_.imageSize = le::u32(h, 20);
        header_.colorsUsed = le::u32(h, 32);
        // 40: red mask, 44: green mask, 48: blue mask (V2 and later); 52: alpha mask and
        // V4/V5 colour space, gamma and profile fields (not used)
        if (size >= MasksInHeaderSize)
            header_.masksInHeader = ColorMasks{le::u32(h, 40), le::u32(h, 44), le::u32(h, 48)};
        offset_ = start + size;
    }

    // Everything the header alone decides.
    void checkHeader() const {
        if (header_.planes != 1)
            failInvalid();
        if (!isValidBitCount(header_.bitCount))
            failInvalid();
        if (header_.width < 0 || header_.height == INT_MIN)
            failInvalid();
        if (!compressionFits(header_.compression, header_.bitCount, isTopDown()))
            failInvalid();
    }

    // Step 4: the colour masks of BI_BITFIELDS.
    void readBitFields() {
        if (header_.compression != BI_BITFIELDS) {
            // Uncompressed 16 and 32 bits have fixed layouts.
            masks_ = header_.bitCount == 16 ? Masks555 : Masks888;
            return;
        }
        if (header_.size <= InfoHeaderSize) {
            std::array<std::uint8_t, BitFieldsSize> m{};
            readExactly(m.data(), m.size());
            // 0: red mask, 4: green mask, 8: blue mask
            masks_ = ColorMasks{le::u32(m, 0), le::u32(m, 4), le::u32(m, 8)};
        } else if (header_.masksInHeader) {
            masks_ = *header_.masksInHeader;
        } else {
            failInvalid(); // 41 .. 51 bytes: neither after the header nor inside it
        }
        if (!isContiguousMask(masks_.red) || !isContiguousMask(masks_.green) ||
            !isContiguousMask(masks_.blue))
            failInvalid();
    }

    // Step 5: the colour table.
    void readColorTable() {
        const unsigned bits = header_.bitCount;
        std::uint64_t entries = header_.colorsUsed;
        if (entries == 0 || header_.isCore)
            entries = isIndexed(bits) ? std::uint64_t(1) << bits : 0;
        const std::uint64_t entrySize = header_.isCore ? 3 : 4;
        const std::uint64_t tableSize = entries * entrySize; // < 2^35: no overflow
        if (!fileHolds(source_, offset_, tableSize))
            failShort();

        const std::uint64_t kept =
            isIndexed(bits) ? std::min(entries, std::uint64_t(1) << bits) : 0;
        std::vector<std::uint8_t> table(std::size_t(kept * entrySize));
        if (!table.empty() && source_.readAt(offset_, table.data(), table.size()) != table.size())
            failShort();
        palette_.reserve(std::size_t(kept));
        for (std::size_t i = 0; i < table.size(); i += std::size_t(entrySize))
            // 0: blue, 1: green, 2: red, 3: reserved (not in OS/2 entries)
            palette_.push_back(rgb(table[i + 2], table[i + 1], table[i]));
        offset_ += tableSize;
    }

    // How many bytes the pixel data are said to take: the stored image size, or when that
    // is 0 the rows rounded up to 4 bytes. Only called once the size passed
    // pixelCountOk, so the product cannot overflow; it is checked all the same.
    std::uint64_t statedPixelBytes() const {
        if (header_.imageSize != 0)
            return header_.imageSize;
        const auto rows =
            checkedProduct(std::uint64_t(bitmapStride(header_.width, header_.bitCount)),
                           std::uint64_t(absHeight()));
        if (!rows)
            failTooBig();
        return *rows;
    }

    // What the file holds from the current offset on, up to `wanted` bytes.
    std::uint64_t availableBytes(std::uint64_t wanted) const {
        if (offset_ >= source_.size())
            return 0;
        return std::min(wanted, source_.size() - offset_);
    }

    // Step 6: uncompressed pixel rows, read straight into the bitmap in the file's own
    // format and row order. When the file fills every byte of the bitmap, its memory is not
    // zeroed first (that would cost as much as the read), and a frame whose bytes equal the
    // last load's shares that memory (PixelBuffer::read); otherwise it is zeroed, lazily, so
    // that a tiny file claiming a huge picture commits no memory for it.
    Bitmap readPixelRows() {
        const auto byteCount =
            checkedProduct(std::uint64_t(bitmapStride(header_.width, header_.bitCount)),
                           std::uint64_t(absHeight()));
        if (!byteCount)
            failTooBig();
        // Bitmap takes all-zero masks for "the default": such a file reads black in every
        // channel, which zeroed memory shows, so its pixels stay unread.
        const bool noChannels = header_.compression == BI_BITFIELDS && masks_ == ColorMasks{};
        const std::uint64_t count =
            noChannels ? 0 : availableBytes(std::min(statedPixelBytes(), *byteCount));
        const bool fillsEveryByte = count > 0 && count == *byteCount;

        const RowOrder order = isTopDown() ? RowOrder::TopDown : RowOrder::BottomUp;
        if (fillsEveryByte) {
            // Bytes the file no longer holds (it shrank under us) read as zero.
            PixelBuffer pixels = PixelBuffer::read(
                std::size_t(count), [this](std::uint64_t at, std::uint8_t* to, std::size_t n) {
                    return source_.readAt(offset_ + at, to, n);
                });
            return Bitmap::withPixels(header_.width, absHeight(), header_.bitCount, order,
                                      std::move(palette_), masks_, std::move(pixels));
        }
        Bitmap bitmap(header_.width, absHeight(), header_.bitCount, order, std::move(palette_),
                      masks_);
        if (count > 0)
            source_.readAt(offset_, bitmap.bits(), std::size_t(count));
        return bitmap;
    }

    // Step 7: run-length encoded pixels, decoded into the screen's format.
    Bitmap readRleSegments() {
        Bitmap bitmap = Bitmap::screenFormat(header_.width, absHeight());
        if (bitmap.isEmpty())
            return bitmap;
        std::vector<std::uint8_t> stream(std::size_t(availableBytes(statedPixelBytes())));
        if (!stream.empty())
            stream.resize(source_.readAt(offset_, stream.data(), stream.size()));
        decodeRle(stream, header_.compression == BI_RLE4 ? RleKind::FourBit : RleKind::EightBit,
                  palette_, bitmap);
        return bitmap;
    }

    ByteSource& source_;
    std::uint64_t offset_ = 0;
    Header header_;
    ColorMasks masks_;
    std::vector<ColorValue> palette_;
};

} // namespace

Bitmap readBmp(ByteSource& source) {
    return BmpReader(source).read();
}

} // namespace nuvarel
