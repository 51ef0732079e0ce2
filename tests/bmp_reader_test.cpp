// The BMP reader against small files built in code: every variant it reads, every failure
// of the failure table, and short files cut at every offset.

#include "files/BmpBuilder.h"
#include "files/WriteFile.h"

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/PictureFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace nuvarel {
namespace {

using test::BmpBuilder;
using test::grey;
using Bytes = std::vector<std::uint8_t>;

// ---- Helpers --------------------------------------------------------------------------

Bitmap load(const Bytes& bytes) {
    // Reads from memory only; an ImageError from readBmp passes through to the caller.
    MemorySource source(bytes);
    return readBmp(source);
}

// The message a load fails with; empty when it loads.
std::string failureOf(const Bytes& bytes) {
    // Returns {} on success, the same as Case::failure's empty default, so a loading case and a
    // failing one compare alike; exceptions other than ImageError pass through.
    try {
        load(bytes);
        return {};
    } catch (const ImageError& e) {
        return e.what();
    }
}

// Writes value little-endian into an already-built file, as its header fields are stored: 0xFF at
// 54 gives FF 00 00 00 at 54..57. All four bytes must lie inside the vector.
void patchU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// A colour that differs in every channel from pixel to pixel.
ColorValue colorAt(int x, int y) {
    // Channels wrap modulo 256 through uint8_t; (2, 1) gives red 87, green 53, blue 61.
    return rgb(std::uint8_t(x * 40 + 7), std::uint8_t(y * 50 + 3), std::uint8_t((x + y) * 20 + 1));
}

// A 16-colour palette whose entries are all distinct and none black.
std::vector<ColorValue> palette16() {
    // Entry i is (16i + 5, 255 - 16i, 0x80): entry 0 is (5, 255, 128) and entry 15 is (245, 15,
    // 128); the fixed blue keeps every entry away from black, so a black pixel in a test always
    // means an index with no entry.
    std::vector<ColorValue> p;
    for (int i = 0; i < 16; ++i)
        p.push_back(rgb(std::uint8_t(16 * i + 5), std::uint8_t(255 - 16 * i), 0x80));
    return p;
}

// Keeps the first count entries; used for tables shorter than the bit count allows.
std::vector<ColorValue> firstEntries(std::vector<ColorValue> palette, std::size_t count) {
    palette.resize(count);
    return palette;
}

// A 256-colour palette: entry i is (i, 100, 200), so no entry is black.
std::vector<ColorValue> palette256() {
    // The distinct red values make every entry distinct, so a wrong index can never pass by
    // matching colour.
    std::vector<ColorValue> p;
    for (int i = 0; i < 256; ++i)
        p.push_back(rgb(std::uint8_t(i), 100, 200));
    return p;
}

// Widening as the platform reads narrow channels (full scale stays full scale).
std::uint8_t widen5(std::uint32_t v) {
    // Repeats the top bits in the freed low bits: 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 =
    // 132, and 0 stays 0.
    return std::uint8_t(v << 3 | v >> 2);
}
std::uint8_t widen6(std::uint32_t v) {
    // The six-bit form: 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
    return std::uint8_t(v << 2 | v >> 4);
}

std::uint32_t raw555(int x, int y) {
    // Red from 7x mod 32 in bits 10..14, green from 9y mod 32 in bits 5..9, blue from (x + y) mod
    // 32 in bits 0..4, bit 15 clear; (3, 2) gives red 21, green 18, blue 5.
    return std::uint32_t((x * 7) % 32 << 10 | (y * 9) % 32 << 5 | (x + y) % 32);
}
ColorValue color555(int x, int y) {
    // The colour a raw555 pixel must read as, each channel widened as the platform does.
    const std::uint32_t v = raw555(x, y);
    return rgb(widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31));
}

// ---- The table ------------------------------------------------------------------------

struct Case {
    // The gtest name of the case, so names must be distinct across all three case lists.
    std::string name;
    // The whole input as readBmp sees it, built or patched by the case lists.
    Bytes file;
    std::string failure; // the exact message; empty when the file loads
    int width = 0;
    int height = 0;
    int bitCount = 0; // 0: not checked
    // nullopt leaves the row order unchecked.
    std::optional<RowOrder> order;
    std::function<ColorValue(int, int)> expected; // every pixel; null: none checked
};

// A case that must load; failure stays empty, which DecidesAndReads takes as "loads".
Case loads(std::string name, Bytes file, int width, int height, int bitCount,
           std::optional<RowOrder> order, std::function<ColorValue(int, int)> expected) {
    Case c;
    c.name = std::move(name);
    c.file = std::move(file);
    c.width = width;
    c.height = height;
    c.bitCount = bitCount;
    c.order = order;
    c.expected = std::move(expected);
    return c;
}

// A case that must fail; only name, file and message matter, since DecidesAndReads returns after
// comparing the message.
Case fails(std::string name, Bytes file, std::string message) {
    Case c;
    c.name = std::move(name);
    c.file = std::move(file);
    c.failure = std::move(message);
    return c;
}

// A picture given as rows of palette indices, -1 for a pixel left black.
std::function<ColorValue(int, int)> indexGrid(std::vector<std::vector<int>> rows,
                                              std::vector<ColorValue> palette) {
    // Rows are indexed [y][x] with y = 0 the first listed row, the top of the picture; each grid
    // must be as wide and tall as its case.
    return [rows = std::move(rows), palette = std::move(palette)](int x, int y) {
        const int i = rows[std::size_t(y)][std::size_t(x)];
        return i < 0 ? clBlack : palette[std::size_t(i)];
    };
}

// Lets grids read as pictures, with _ marking a pixel no run reaches.
constexpr int _ = -1;

// Cases that load without RLE: stored bit count and row order stay as the file has them, and every
// pixel is checked where a picture is given.
std::vector<Case> uncompressedCases() {
    const auto bottomUp = RowOrder::BottomUp;
    const auto topDown = RowOrder::TopDown;
    const auto p16 = palette16();
    const auto p256 = palette256();
    // The 4-bit index, 0..15, from (x + 3y) mod 16.
    auto index4 = [](int x, int y) { return std::uint32_t((x + 3 * y) % 16); };
    auto greyLevel = [](int x, int y) { return std::uint8_t(x * 30 + y * 7); };
    auto greyAt = [=](int x, int y) { return grey(greyLevel(x, y)); };
    auto p16At = [=](int x, int y) { return p16[index4(x, y)]; };
    std::vector<Case> c;

    // 24 bits, every padding of a row (3 * width mod 4 = 0, 3, 2, 1).
    for (int w : {4, 1, 2, 3})
        c.push_back(loads("Rgb24Width" + std::to_string(w),
                          BmpBuilder::rgb24(w, 3, colorAt).build(), w, 3, 24, bottomUp, colorAt));
    // pixel(x, y) addresses the picture, not storage, so a top-down file expects the same colorAt
    // as a bottom-up one; only the order check differs.
    c.push_back(loads("Rgb24TopDown", BmpBuilder::rgb24(5, 3, colorAt).topDown().build(), 5, 3, 24,
                      topDown, colorAt));

    // Palettes of 1, 4 and 8 bits, odd widths.
    c.push_back(
        loads("Pal1",
              BmpBuilder::indexed(1, 13, 3, {rgb(10, 20, 30), rgb(200, 210, 220)},
                                  [](int x, int y) { return std::uint32_t(x * y % 3 == 0); })
                  .build(),
              13, 3, 1, bottomUp,
              [](int x, int y) { return x * y % 3 == 0 ? rgb(200, 210, 220) : rgb(10, 20, 30); }));
    // Seven 4-bit pixels fill 28 bits, so each row takes exactly 4 bytes, the last holding a
    // single pixel.
    c.push_back(
        loads("Pal4", BmpBuilder::indexed(4, 7, 4, p16, index4).build(), 7, 4, 4, bottomUp, p16At));
    c.push_back(loads("Pal4TopDown", BmpBuilder::indexed(4, 7, 4, p16, index4).topDown().build(), 7,
                      4, 4, topDown, p16At));
    c.push_back(
        loads("Grey8", BmpBuilder::grey8(7, 5, greyLevel).build(), 7, 5, 8, bottomUp, greyAt));
    c.push_back(loads("Grey8TopDown", BmpBuilder::grey8(7, 5, greyLevel).topDown().build(), 7, 5, 8,
                      topDown, greyAt));
    // Colours-used 0 means 2^bitcount entries.
    c.push_back(loads("Pal8ColorsUsedZero",
                      BmpBuilder::grey8(7, 5, greyLevel).colorsUsed(0).build(), 7, 5, 8, bottomUp,
                      greyAt));
    c.push_back(loads("Pal4ColorsUsedZero",
                      BmpBuilder::indexed(4, 7, 4, p16, index4).colorsUsed(0).build(), 7, 4, 4,
                      bottomUp, p16At));
    // Fewer entries than indices: the indices past the table read black.
    c.push_back(loads(
        "Pal4ShortTable",
        BmpBuilder::indexed(4, 7, 4, {p16.begin(), p16.begin() + 3}, index4).build(), 7, 4, 4,
        bottomUp, [=](int x, int y) { return index4(x, y) < 3 ? p16[index4(x, y)] : clBlack; }));
    // With one white entry, index 0 reads white and index 1, past the table, reads black.
    c.push_back(loads(
        "Pal1OneEntry",
        BmpBuilder::indexed(1, 9, 2, {clWhite}, [](int x, int) { return std::uint32_t(x % 2); })
            .build(),
        9, 2, 1, bottomUp, [](int x, int) { return x % 2 ? clBlack : clWhite; }));
    // More entries than 2^bitcount: the table is read whole and the pixels follow it.
    {
        // 300 entries, 256 real ones then 44 of (1, 2, 3); the indices x * 36 + y reach at most
        // 218, so a reader that stopped after 256 entries would take the 176 remaining table bytes
        // as pixels and shift every pixel.
        auto oversized = p256;
        oversized.resize(300, rgb(1, 2, 3));
        c.push_back(
            loads("Pal8OversizedTable",
                  BmpBuilder::indexed(8, 7, 3, oversized,
                                      [](int x, int y) { return std::uint32_t(x * 36 + y); })
                      .build(),
                  7, 3, 8, bottomUp, [=](int x, int y) { return p256[std::size_t(x * 36 + y)]; }));
    }

    // 16 bits: uncompressed is 5-5-5 and ignores bit 15.
    c.push_back(loads(
        "Rgb16",
        BmpBuilder::packed(16, 5, 3, [](int x, int y) { return raw555(x, y) | 0x8000; }).build(), 5,
        3, 16, bottomUp, color555));
    // Red x * 6 (at most 24), green y * 20 (at most 40) and blue x + y all stay inside their 5, 6
    // and 5 bits, so nothing spills into a neighbouring field.
    c.push_back(loads("Rgb16Bitfields565",
                      BmpBuilder::packed(16, 5, 3,
                                         [](int x, int y) {
                                             return std::uint32_t(x * 6 << 11 | y * 20 << 5 |
                                                                  (x + y));
                                         })
                          .bitfields(Masks565)
                          .build(),
                      5, 3, 16, bottomUp, [](int x, int y) {
                          return rgb(widen5(std::uint32_t(x * 6)), widen6(std::uint32_t(y * 20)),
                                     widen5(std::uint32_t(x + y)));
                      }));
    // With no blue mask blue reads 0; the & 0x00FFFF keeps red and green of the 0x00BBGGRR value
    // and clears blue.
    c.push_back(loads("Rgb16ZeroBlueMask",
                      BmpBuilder::packed(16, 5, 3, raw555).bitfields({0x7C00, 0x03E0, 0}).build(),
                      5, 3, 16, bottomUp, [](int x, int y) { return color555(x, y) & 0x00FFFF; }));
    // Red and green both take bits 10..14, so green reads red's value and the real green bits 5..9
    // go unused.
    c.push_back(
        loads("Rgb16OverlappingMasks",
              BmpBuilder::packed(16, 5, 3, raw555).bitfields({0x7C00, 0x7C00, 0x001F}).build(), 5,
              3, 16, bottomUp, [](int x, int y) {
                  const ColorValue c = color555(x, y);
                  return rgb(redOf(c), redOf(c), blueOf(c));
              }));
    // The same 5-5-5 masks on a picture stored with a negative height.
    c.push_back(loads("Rgb16BitfieldsTopDown",
                      BmpBuilder::packed(16, 5, 3, raw555).bitfields(Masks555).topDown().build(), 5,
                      3, 16, topDown, color555));

    // 32 bits: uncompressed is 8-8-8 and ignores the fourth byte.
    c.push_back(loads("Rgb32",
                      BmpBuilder::packed(32, 5, 3,
                                         [](int x, int y) {
                                             // 0xAB fills the fourth byte, which must be ignored;
                                             // the ColorValue 0x00BBGGRR is turned into
                                             // 0x00RRGGBB: red up to bits 16..23, green kept, blue
                                             // down to bits 0..7.
                                             return 0xAB000000 | (colorAt(x, y) & 0xFF) << 16 |
                                                    (colorAt(x, y) & 0xFF00) | colorAt(x, y) >> 16;
                                         })
                          .build(),
                      5, 3, 32, bottomUp, colorAt));
    // Red in the top byte, then green, then blue in bits 8..15 and a zero low byte, to match the
    // masks below.
    auto xbgr = [](int x, int y) {
        const ColorValue c = colorAt(x, y);
        return std::uint32_t(redOf(c)) << 24 | std::uint32_t(greenOf(c)) << 16 |
               std::uint32_t(blueOf(c)) << 8;
    };
    c.push_back(
        loads("Rgb32BitfieldsAfter40",
              BmpBuilder::packed(32, 5, 3, xbgr).bitfields({0xFF000000, 0xFF0000, 0xFF00}).build(),
              5, 3, 32, bottomUp, colorAt));
    // The same pixels and masks as Rgb32BitfieldsAfter40, with headers of 52 bytes and up;
    // failureCases shows that 41 to 51 are refused with bit fields.
    for (std::uint32_t size : {52u, 56u, 64u, 108u, 124u})
        c.push_back(loads("Rgb32BitfieldsInHeader" + std::to_string(size),
                          BmpBuilder::packed(32, 5, 3, xbgr)
                              .headerSize(size)
                              .bitfields({0xFF000000, 0xFF0000, 0xFF00})
                              .build(),
                          5, 3, 32, bottomUp, colorAt));
    // Masks inside a long header mean nothing without BI_BITFIELDS.
    {
        auto bytes = BmpBuilder::packed(32, 5, 3,
                                        [](int x, int y) {
                                            return std::uint32_t(redOf(colorAt(x, y))) << 16 |
                                                   std::uint32_t(greenOf(colorAt(x, y))) << 8 |
                                                   blueOf(colorAt(x, y));
                                        })
                         .headerSize(124)
                         .build();
        // Offset 54 is the first byte past the 40-byte info part, where a V5 header keeps its red
        // mask; with compression 0 it must be ignored, so the pixels still read as 8-8-8 with red
        // at bits 16..23.
        patchU32(bytes, 14 + 40, 0xFF); // a red mask that BI_RGB does not use
        c.push_back(loads("Rgb32V5WithoutBitfields", bytes, 5, 3, 32, bottomUp, colorAt));
    }
    // With every mask zero every channel reads 0.
    c.push_back(loads("Rgb32AllMasksZero",
                      BmpBuilder::packed(32, 5, 3, xbgr).bitfields({0, 0, 0}).build(), 5, 3, 32,
                      bottomUp, [](int, int) { return clBlack; }));

    // Header variants.
    for (std::uint32_t size : {48u, 64u, 108u, 124u, 200u})
        c.push_back(loads("Pal8Header" + std::to_string(size),
                          BmpBuilder::grey8(7, 5, greyLevel).headerSize(size).build(), 7, 5, 8,
                          bottomUp, greyAt));
    // A size below 40 is read as 40 bytes and the colour table follows them.
    for (std::uint32_t size : {0u, 16u, 39u})
        c.push_back(loads("Pal8StatedHeader" + std::to_string(size),
                          BmpBuilder::grey8(7, 5, greyLevel).storedHeaderSize(size).build(), 7, 5,
                          8, bottomUp, greyAt));
    // ... and so do the masks of BI_BITFIELDS.
    c.push_back(loads("Rgb16BitfieldsStatedHeader16",
                      BmpBuilder::packed(16, 5, 3,
                                         [](int x, int y) {
                                             // The same 5-6-5 pixels as Rgb16Bitfields565; only
                                             // the stated header size differs, so the masks must
                                             // still be found right after 40 bytes.
                                             return std::uint32_t(x * 6 << 11 | y * 20 << 5 |
                                                                  (x + y));
                                         })
                          .bitfields(Masks565)
                          .storedHeaderSize(16)
                          .build(),
                      5, 3, 16, bottomUp, [](int x, int y) {
                          return rgb(widen5(std::uint32_t(x * 6)), widen6(std::uint32_t(y * 20)),
                                     widen5(std::uint32_t(x + y)));
                      }));
    // OS/2 core header: 16-bit sizes, 3-byte colour-table entries, always 2^bitcount of them.
    c.push_back(loads("Os2Pal8", BmpBuilder::grey8(7, 5, greyLevel).os2().build(), 7, 5, 8,
                      bottomUp, greyAt));
    // Five entries are given; indices 5 to 15 must read black.
    c.push_back(loads(
        "Os2Pal4ShortPalette",
        BmpBuilder::indexed(4, 7, 4, {p16.begin(), p16.begin() + 5}, index4).os2().build(), 7, 4, 4,
        bottomUp, [=](int x, int y) { return index4(x, y) < 5 ? p16[index4(x, y)] : clBlack; }));
    // Entry 1, white, is set where x is a multiple of 3.
    c.push_back(loads("Os2Pal1",
                      BmpBuilder::indexed(1, 9, 2, {clBlack, clWhite},
                                          [](int x, int) { return std::uint32_t(x % 3 == 0); })
                          .os2()
                          .build(),
                      9, 2, 1, bottomUp,
                      [](int x, int) { return x % 3 == 0 ? clWhite : clBlack; }));
    // 24 bits in the os2() layout, with no table in between.
    c.push_back(loads("Os2Rgb24", BmpBuilder::rgb24(5, 3, colorAt).os2().build(), 5, 3, 24,
                      bottomUp, colorAt));
    // A colour table in a 24-bit file is read past.
    c.push_back(loads("Rgb24WithColorTable",
                      BmpBuilder::indexed(24, 5, 3, p256,
                                          [](int x, int y) {
                                              // Packs the colour as 0x00RRGGBB for the 24-bit
                                              // pixels, which follow a 256-entry table the reader
                                              // must step over.
                                              const ColorValue v = colorAt(x, y);
                                              return std::uint32_t(redOf(v)) << 16 |
                                                     std::uint32_t(greenOf(v)) << 8 | blueOf(v);
                                          })
                          .build(),
                      5, 3, 24, bottomUp, colorAt));

    // Sizes of zero: a bitmap of that size without pixels.
    c.push_back(
        loads("WidthZero", BmpBuilder::rgb24(0, 5, colorAt).build(), 0, 5, 24, bottomUp, {}));
    // Zero height likewise loads with no pixel check.
    c.push_back(
        loads("HeightZero", BmpBuilder::grey8(5, 0, greyLevel).build(), 5, 0, 8, bottomUp, {}));
    // A zero-height RLE file still loads, and like every RLE result here it has 32 bits and
    // top-down rows.
    c.push_back(loads("Rle8HeightZero",
                      BmpBuilder::grey8(5, 0, greyLevel).compression(1).pixelData({0, 1}).build(),
                      5, 0, 32, topDown, {}));
    // An empty input gives the empty bitmap: 0 x 0, 32 bits, top-down.
    c.push_back(loads("ZeroLength", {}, 0, 0, 32, topDown, {}));
    // A picture right at the size cap loads (a 1-bit 16384 x 16384 without pixel data).
    c.push_back(loads("AtMaxPixels",
                      BmpBuilder::indexed(1, 1, 1, {clWhite, clBlack}, {})
                          .storedWidth(16384)
                          .storedHeight(16384)
                          .imageSize(0)
                          .build(),
                      16384, 16384, 1, bottomUp, {}));

    // The pixel data: stored length, short files, surplus, gaps.
    c.push_back(loads("ImageSizeZeroIsComputed",
                      BmpBuilder::rgb24(5, 3, colorAt).imageSize(0).build(), 5, 3, 24, bottomUp,
                      colorAt));
    // A stored length of two rows leaves the third (the top one) black.
    c.push_back(loads("ImageSizeShorterThanRows",
                      BmpBuilder::rgb24(5, 3, colorAt).imageSize(32).build(), 5, 3, 24, bottomUp,
                      [](int x, int y) { return y == 0 ? clBlack : colorAt(x, y); }));
    // A stated length near 4 GiB with 40 surplus bytes: the three 16-byte rows are still read
    // whole and the claim is not used to size anything the test can see.
    c.push_back(
        loads("ImageSizeHuge",
              BmpBuilder::rgb24(5, 3, colorAt).imageSize(0xFFFFFFF0).trailingBytes(40).build(), 5,
              3, 24, bottomUp, colorAt));
    // 100 bytes after the pixel data change nothing.
    c.push_back(loads("SurplusIgnored", BmpBuilder::rgb24(5, 3, colorAt).trailingBytes(100).build(),
                      5, 3, 24, bottomUp, colorAt));
    // Bottom-up rows missing at the end of the file are the top rows.
    c.push_back(loads("ShortPixelsBottomUp",
                      BmpBuilder::rgb24(5, 3, colorAt).truncate(54 + 16 + 16).build(), 5, 3, 24,
                      bottomUp, [](int x, int y) { return y == 0 ? clBlack : colorAt(x, y); }));
    // One 16-byte row after the 54-byte header: in a top-down file that row is y = 0, and the two
    // below read black.
    c.push_back(loads("ShortPixelsTopDown",
                      BmpBuilder::rgb24(5, 3, colorAt).topDown().truncate(54 + 16).build(), 5, 3,
                      24, topDown, [](int x, int y) { return y == 0 ? colorAt(x, y) : clBlack; }));
    // Cut right after the 256-entry table at 54 + 1024, so every pixel reads index 0.
    c.push_back(loads("NoPixelsAtAll",
                      BmpBuilder::grey8(5, 3, greyLevel).truncate(54 + 1024).build(), 5, 3, 8,
                      bottomUp, [](int, int) { return grey(0); }));
    // The stored file size and pixel-data offset are not used.
    {
        // Offset 2 holds the stored file size and offset 10 the pixel-data offset; setting both to
        // 0xFFFFFFFF must change nothing.
        auto bytes = BmpBuilder::rgb24(5, 3, colorAt).build();
        patchU32(bytes, 2, 0xFFFFFFFF);
        patchU32(bytes, 10, 0xFFFFFFFF);
        c.push_back(loads("StoredSizeAndOffsetIgnored", bytes, 5, 3, 24, bottomUp, colorAt));
    }
    // A gap before the pixel data is read as pixel data: all is shifted by its length (here
    // one 16-byte row of 0xEE bytes, so the bottom row reads (EE, EE, EE) and the picture
    // moves up a row).
    c.push_back(
        loads("GapBeforePixelsReadShifted",
              BmpBuilder::rgb24(5, 3, colorAt).gapBeforePixels(16).build(), 5, 3, 24, bottomUp,
              [](int x, int y) { return y == 2 ? rgb(0xEE, 0xEE, 0xEE) : colorAt(x, y + 1); }));
    return c;
}

// Every decoded RLE bitmap has 32 bits and top-down rows, so pixel(x, y) and the grids read top to
// bottom while the stream fills the bottom row first.
std::vector<Case> rleCases() {
    const auto p256 = palette256();
    const auto p16 = palette16();
    // An 8-bit picture with the 256-entry table, compression 1, and the given bytes as the whole
    // pixel stream.
    auto rle8 = [&](int w, int h, Bytes stream) {
        return BmpBuilder::indexed(8, w, h, p256, {}).compression(1).pixelData(std::move(stream));
    };
    // Likewise 4 bits with the 16-entry table and compression 2.
    auto rle4 = [&](int w, int h, Bytes stream) {
        return BmpBuilder::indexed(4, w, h, p16, {}).compression(2).pixelData(std::move(stream));
    };
    const auto screen = RowOrder::TopDown;
    // In the first case the stream puts 10, 10, 10 and the absolute run 20, 21, 22 (plus one pad
    // byte) on the bottom row, ends the line, puts 5, 5 on the next row, moves right 2 and up 1 to
    // x = 4 for 7, 7, ends the line, runs eight 9s of which the six that fit are kept, and stops
    // at end of bitmap before the unused 5, 5.
    std::vector<Case> c;

    // Runs, an absolute run with padding, end of line, delta, a run past the row end (not
    // wrapped), end of bitmap, and bytes after it that are not used.
    c.push_back(loads(
        "Rle8",
        rle8(6, 4, {3, 10, 0, 3, 20, 21, 22, 0, 0, 0, //
                    2, 5,  0, 2, 2,  1,  2,  7, 0, 0, //
                    8, 9,  0, 1, 5,  5})
            .build(),
        6, 4, 32, screen,
        indexGrid(
            {{9, 9, 9, 9, 9, 9}, {_, _, _, _, 7, 7}, {5, 5, _, _, _, _}, {10, 10, 10, 20, 21, 22}},
            p256)));
    // A 5-pixel run of 0x12 gives 1, 2, 1, 2, 1 on the bottom row; the absolute run of 3 takes
    // nibbles 3, 4, 5 from two bytes; the run of 5 takes three bytes plus a pad byte to stay
    // word-aligned before end of bitmap.
    c.push_back(loads("Rle4",
                      rle4(5, 3,
                           {5, 0x12, 0, 0,          //
                            0, 3, 0x34, 0x50, 0, 0, //
                            0, 5, 0x67, 0x89, 0xA0, 0, 0, 1})
                          .build(),
                      5, 3, 32, screen,
                      indexGrid({{6, 7, 8, 9, 10}, {3, 4, 5, _, _}, {1, 2, 1, 2, 1}}, p16)));
    // Seven pixels of 1, 2 on a 3-wide row keep only 1, 2, 1; the rest is dropped, not carried
    // over, and the next row gets a single 3.
    c.push_back(loads("Rle4RunPastRowEnd", rle4(3, 2, {7, 0x12, 0, 0, 1, 0x30}).build(), 3, 2, 32,
                      screen, indexGrid({{3, _, _}, {1, 2, 1}}, p16)));
    // No end-of-bitmap marker, and a stream that ends inside an absolute run.
    c.push_back(loads("Rle8EndsInsideAbsoluteRun", rle8(6, 2, {3, 10, 0, 5, 1, 2}).build(), 6, 2,
                      32, screen, indexGrid({{_, _, _, _, _, _}, {10, 10, 10, 1, 2, _}}, p256)));
    // The delta code 0, 2 arrives without its second offset byte, so decoding stops after the 4.
    c.push_back(loads("Rle8EndsInsideDelta", rle8(4, 2, {1, 4, 0, 2, 1}).build(), 4, 2, 32, screen,
                      indexGrid({{_, _, _, _}, {4, _, _, _}}, p256)));
    // A lone count byte 3 with no value ends the stream.
    c.push_back(loads("Rle8EndsInsidePair", rle8(4, 2, {1, 4, 3}).build(), 4, 2, 32, screen,
                      indexGrid({{_, _, _, _}, {4, _, _, _}}, p256)));
    // A delta to the row end is inside; one past the top or the right ends the decoding.
    c.push_back(loads("Rle8DeltaToRowEnd", rle8(4, 2, {0, 2, 4, 0, 0, 0, 1, 6}).build(), 4, 2, 32,
                      screen, indexGrid({{6, _, _, _}, {_, _, _, _}}, p256)));
    // Unlike the delta to x = 4 in Rle8DeltaToRowEnd, which is allowed and lets 6 land on the top
    // row after the line end, up 2 from the bottom of a 2-row picture lands above the top, so
    // everything after the 4 is ignored, the 6 and 7 included.
    c.push_back(loads("Rle8DeltaPastTop", rle8(4, 2, {1, 4, 0, 2, 0, 2, 1, 6, 0, 0, 1, 7}).build(),
                      4, 2, 32, screen, indexGrid({{_, _, _, _}, {4, _, _, _}}, p256)));
    // Right 4 from x = 1 would reach x = 5, past the row end at 4, so decoding ends here too.
    c.push_back(loads("Rle8DeltaPastRight",
                      rle8(4, 2, {1, 4, 0, 2, 4, 1, 1, 6, 0, 0, 1, 7}).build(), 4, 2, 32, screen,
                      indexGrid({{_, _, _, _}, {4, _, _, _}}, p256)));
    // More line ends than rows.
    c.push_back(loads("Rle8TooManyLineEnds",
                      rle8(2, 2, {1, 4, 0, 0, 0, 0, 0, 0, 2, 5, 0, 0, 2, 6}).build(), 2, 2, 32,
                      screen, indexGrid({{_, _}, {4, _}}, p256)));
    // Indices past the colour table read black.
    c.push_back(loads("Rle8IndexPastTable",
                      BmpBuilder::indexed(8, 3, 1, {p256.begin(), p256.begin() + 4}, {})
                          .compression(1)
                          .pixelData({1, 3, 2, 200})
                          .build(),
                      3, 1, 32, screen, indexGrid({{3, _, _}}, p256)));
    // The stored length bounds the stream; 0 stands for the uncompressed length.
    c.push_back(loads("Rle8StoredLengthBounds", rle8(4, 1, {1, 4, 1, 5}).imageSize(2).build(), 4, 1,
                      32, screen, indexGrid({{4, _, _, _}}, p256)));
    // Length 0 reads the whole stream, so both 4 and 5 appear; in Rle8StoredLengthBounds a length
    // of 2 stops after the first pair.
    c.push_back(loads("Rle8StoredLengthZero", rle8(4, 1, {1, 4, 1, 5}).imageSize(0).build(), 4, 1,
                      32, screen, indexGrid({{4, 5, _, _}}, p256)));
    // A length past the file is cut to what the file holds, with no failure.
    c.push_back(loads("Rle8StoredLengthPastFile",
                      rle8(4, 1, {1, 4, 1, 5}).imageSize(1000000).build(), 4, 1, 32, screen,
                      indexGrid({{4, 5, _, _}}, p256)));
    // An empty stream loads as an all-black picture.
    c.push_back(loads("Rle8EmptyStream", rle8(4, 1, {}).build(), 4, 1, 32, screen,
                      indexGrid({{_, _, _, _}}, p256)));
    // Long runs in a wide picture cost no more than the pixels they land on.
    {
        // 4000 runs of 255 claim 1020000 pixels on a 300-wide row with no line end: the first run
        // fills x 0..254, the second 255..299, and every later run lands past the row end and is
        // dropped, leaving every pixel at index 1.
        Bytes stream;
        for (int i = 0; i < 4000; ++i)
            stream.insert(stream.end(), {255, 1});
        c.push_back(loads("Rle8LongRunsDropped", rle8(300, 1, stream).build(), 300, 1, 32, screen,
                          [=](int, int) { return p256[1]; }));
    }
    return c;
}

// Cases that must fail, each with its exact message; each lambda returns a fresh builder, so one
// case's settings never leak into the next.
std::vector<Case> failureCases() {
    const std::string invalid = messages::invalidBitmap();
    const std::string shortRead = messages::streamReadError();
    const std::string tooBig = messages::outOfMemory();
    auto rgb24 = [] { return BmpBuilder::rgb24(3, 2, colorAt); };
    auto grey8 = [] { return BmpBuilder::grey8(3, 2, [](int x, int) { return std::uint8_t(x); }); };
    auto pal4 = [] { return BmpBuilder::indexed(4, 3, 2, palette16(), {}); };
    auto packed = [](int bits) { return BmpBuilder::packed(bits, 3, 2, {}); };
    std::vector<Case> c;

    // "BM" is the only signature.
    for (const char* sig : {"BA", "MB", "bm", "\0\0"})
        c.push_back(fails(std::string("Signature_") + (sig[0] ? sig : "zero"),
                          rgb24().signature(sig).build(), invalid));
    // Planes.
    for (int planes : {0, 2, 30000})
        c.push_back(fails("Planes" + std::to_string(planes),
                          rgb24().planes(std::uint16_t(planes)).build(), invalid));
    // The os2() layout refuses 2 planes too.
    c.push_back(fails("Os2Planes2", rgb24().os2().planes(2).build(), invalid));
    // Bit counts the system does not make.
    for (int bits : {0, 2, 3, 5, 7, 15, 48, 64, 30000})
        c.push_back(fails("BitCount" + std::to_string(bits),
                          rgb24().storedBitCount(std::uint16_t(bits)).build(), invalid));
    // 2 bits is refused in the os2() layout as well.
    c.push_back(fails("Os2BitCount2", grey8().os2().storedBitCount(2).build(), invalid));
    // Compressions that do not fit the bit count, and unknown ones.
    c.push_back(fails("Rle8With4Bits", pal4().compression(1).build(), invalid));
    // RLE8 needs 8 bits; 24 is refused as 4 is above.
    c.push_back(fails("Rle8With24Bits", rgb24().compression(1).build(), invalid));
    // RLE4 needs 4 bits.
    c.push_back(fails("Rle4With8Bits", grey8().compression(2).build(), invalid));
    // Bit fields are refused for 8 and, next, for 24 bits.
    c.push_back(fails("BitfieldsWith8Bits", grey8().bitfields(Masks555).build(), invalid));
    c.push_back(fails("BitfieldsWith24Bits", rgb24().bitfields(Masks888).build(), invalid));
    // Compression 4 and 5 with bit count 0 and a 124-byte header are the embedded JPEG and PNG
    // forms; both are refused.
    c.push_back(
        fails("Jpeg", rgb24().storedBitCount(0).compression(4).headerSize(124).build(), invalid));
    c.push_back(
        fails("Png", rgb24().storedBitCount(0).compression(5).headerSize(124).build(), invalid));
    // Compression 6 on 32 bits is refused like the unknown 7 and 0x80000000 below.
    c.push_back(fails("AlphaBitfields", packed(32).compression(6).build(), invalid));
    c.push_back(fails("Compression7", rgb24().compression(7).build(), invalid));
    c.push_back(fails("CompressionHuge", rgb24().compression(0x80000000).build(), invalid));
    // OS/2 2.x: Huffman 1D is its compression 3 with 1 bit, RLE24 its 4 with 24 bits.
    c.push_back(fails(
        "Os2Huffman",
        BmpBuilder::indexed(1, 3, 2, {clBlack, clWhite}, {}).headerSize(64).compression(3).build(),
        invalid));
    // Compression 4 with 24 bits behind a 64-byte header.
    c.push_back(fails("Os2Rle24", rgb24().headerSize(64).compression(4).build(), invalid));
    // RLE stored top-down.
    c.push_back(
        fails("Rle8TopDown", grey8().topDown().compression(1).pixelData({0, 1}).build(), invalid));
    // RLE4 with a negative height, refused like RLE8 above.
    c.push_back(
        fails("Rle4TopDown", pal4().topDown().compression(2).pixelData({0, 1}).build(), invalid));
    // Sizes the system refuses.
    c.push_back(fails("NegativeWidth", rgb24().storedWidth(-3).build(), invalid));
    // INT_MIN has no positive counterpart in int, so it cannot stand for a flipped sign; width and
    // height alike are refused.
    c.push_back(fails("WidthIntMin", rgb24().storedWidth(INT_MIN).build(), invalid));
    c.push_back(fails("HeightIntMin", rgb24().storedHeight(INT_MIN).build(), invalid));
    // Masks: a header of 41 .. 51 bytes has no place for them; a mask with a gap.
    for (std::uint32_t size : {41u, 44u, 48u, 51u})
        c.push_back(fails("BitfieldsHeader" + std::to_string(size),
                          packed(32).headerSize(size).bitfields(Masks888).build(), invalid));
    // 0x7C01 is bits 10..14 plus bit 0, not one contiguous run.
    c.push_back(
        fails("MaskWithGap", packed(16).bitfields({0x7C01, 0x03E0, 0x001F}).build(), invalid));
    // 0xF0F0 has a four-bit gap in the middle.
    c.push_back(
        fails("GreenMaskWithGap", packed(32).bitfields({0xFF0000, 0xF0F0, 0xFF}).build(), invalid));
    // In a V5 header 0x80000001 holds bits 31 and 0 only.
    c.push_back(fails("MaskWithGapInV5",
                      packed(32).headerSize(124).bitfields({0xFF0000, 0xFF00, 0x80000001}).build(),
                      invalid));

    // More pixels than we agree to make: the out-of-memory system error, from a tiny file.
    c.push_back(
        fails("PastMaxPixels", rgb24().storedWidth(65536).storedHeight(4097).build(), tooBig));
    // 65536 x 4097 = 268500992 pixels is just past the 16384 x 16384 = 268435456 that AtMaxPixels
    // loads; a negative height, top-down, is held to the same cap.
    c.push_back(fails("PastMaxPixelsTopDown",
                      rgb24().storedWidth(65536).storedHeight(-4097).build(), tooBig));
    // INT_MAX by INT_MAX overflows any 32-bit pixel count, yet must still give the out-of-memory
    // message rather than another one.
    c.push_back(
        fails("HugeSizes", rgb24().storedWidth(INT_MAX).storedHeight(INT_MAX).build(), tooBig));
    // RLE with INT_MAX sizes and stored length 0, which otherwise stands for the uncompressed
    // length, is refused by the same cap.
    c.push_back(fails(
        "HugeRle",
        grey8().compression(1).storedWidth(INT_MAX).storedHeight(INT_MAX).imageSize(0).build(),
        tooBig));
    // The os2() layout's 16-bit fields reach at most 65535 x 65535 = 4294836225 pixels, still past
    // the cap.
    c.push_back(fails("Os2HugeSizes", rgb24().os2().storedWidth(65535).storedHeight(65535).build(),
                      tooBig));

    // Files too short for a header field's claim: nothing is allocated from the claim.
    c.push_back(fails("ColorsUsed2Pow31", grey8().colorsUsed(0x80000000).build(), shortRead));
    // 0xFFFFFFFF entries on a 24-bit file; in the next case 259 entries take 1036 bytes where the
    // 3 x 2 grey file holds 1024 bytes of table and 8 of pixels.
    c.push_back(fails("ColorsUsedMax", rgb24().colorsUsed(0xFFFFFFFF).build(), shortRead));
    // 259 entries end 4 bytes past this file's end.
    c.push_back(fails("ColorsUsedPastFile", grey8().colorsUsed(259).build(), shortRead));
    // Both 0xFFFFFFFF and 1000 end past this 78-byte file: 54 bytes of headers plus two 12-byte
    // rows.
    c.push_back(fails("HeaderSizeMax", rgb24().storedHeaderSize(0xFFFFFFFF).build(), shortRead));
    c.push_back(fails("HeaderSizePastFile", rgb24().storedHeaderSize(1000).build(), shortRead));
    // 14 bytes is the file header alone; the next case, 16, cuts the 4-byte header-size field
    // after its second byte.
    c.push_back(fails("OnlyFileHeader", rgb24().truncate(14).build(), shortRead));
    c.push_back(fails("InsideHeaderSizeField", rgb24().truncate(16).build(), shortRead));
    // 54 + 8 holds two of the three 4-byte masks.
    c.push_back(
        fails("InsideMasks", packed(16).bitfields(Masks565).truncate(54 + 8).build(), shortRead));
    // 1023 is one byte short of 256 four-byte entries.
    c.push_back(fails("InsideColorTable", grey8().truncate(54 + 1023).build(), shortRead));
    // 26 is the 14-byte file header plus the 12-byte header of the os2() layout, and 767 one byte
    // short of 256 three-byte entries.
    c.push_back(fails("InsideOs2ColorTable", grey8().os2().truncate(26 + 767).build(), shortRead));
    c.push_back(fails("OneByte", {'B'}, shortRead));
    // 13 bytes is one short of the file header; the single 'B' above is shorter still.
    c.push_back(fails("ThirteenBytes", rgb24().truncate(13).build(), shortRead));
    return c;
}

// Concatenates the three lists into one parameter set; gtest needs the names unique across all of
// them.
std::vector<Case> allCases() {
    std::vector<Case> all;
    for (auto part : {uncompressedCases(), rleCases(), failureCases()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BmpReaderTable : public ::testing::TestWithParam<Case> {};

// Failing cases compare only the message; loading cases check size first, then bit count and row
// order where set, then every pixel.
TEST_P(BmpReaderTable, DecidesAndReads) {
    const Case& c = GetParam();
    if (!c.failure.empty()) {
        EXPECT_EQ(failureOf(c.file), c.failure);
        return;
    }
    Bitmap b;
    try {
        b = load(c.file);
    } catch (const ImageError& e) {
        // FAIL() returns from the test body, so nothing below runs on a bitmap that was never
        // read.
        FAIL() << "failed with " << e.what();
    }
    // Sizes are asserted first because the pixel loops use them as bounds.
    ASSERT_EQ(b.width(), c.width);
    ASSERT_EQ(b.height(), c.height);
    if (c.bitCount != 0) {
        EXPECT_EQ(b.bitCount(), c.bitCount);
    }
    if (c.order) {
        EXPECT_EQ(b.rowOrder(), *c.order);
    }
    if (!c.expected)
        return;
    int mismatches = 0;
    // Every mismatch is counted; only the first five are reported.
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y) != c.expected(x, y) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << b.pixel(x, y)
                              << " instead of " << c.expected(x, y);
    EXPECT_EQ(mismatches, 0);
}

// One test per case, named by Case::name.
INSTANTIATE_TEST_SUITE_P(Bmp, BmpReaderTable, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// ---- Short files, cut at every offset -------------------------------------------------

struct Variant {
    // Names the variant's test instance.
    std::string name;
    // The builder is kept rather than its bytes, so the test can ask it for layout offsets as well
    // as build the file.
    BmpBuilder builder;
};

// The cuts land in each header and table layout: 24 bits in both row orders, a full 8-bit and a
// five-entry 4-bit table, a 108-byte header, the os2() layout, masks after a 40-byte header, masks
// inside a 124-byte header, and masks followed by a colour table.
std::vector<Variant> truncationVariants() {
    auto level = [](int x, int y) { return std::uint8_t(x * 40 + y * 3 + 1); };
    return {
        {"Rgb24", BmpBuilder::rgb24(5, 3, colorAt)},
        {"Rgb24TopDown", BmpBuilder::rgb24(5, 3, colorAt).topDown()},
        {"Grey8", BmpBuilder::grey8(5, 3, level)},
        {"Pal4FiveColors", BmpBuilder::indexed(4, 5, 3, firstEntries(palette16(), 5),
                                               [](int x, int y) { return std::uint32_t(x + y); })},
        {"Pal1V4", BmpBuilder::indexed(1, 9, 3, {clBlack, clWhite},
                                       [](int x, int y) { return std::uint32_t((x + y) % 2); })
                       .headerSize(108)},
        {"Os2Pal8", BmpBuilder::grey8(5, 3, level).os2()},
        {"Rgb16Bitfields", BmpBuilder::packed(16, 5, 3, raw555).bitfields(Masks565)},
        {"Rgb32BitfieldsV5",
         BmpBuilder::packed(32, 5, 3, [](int x, int y) { return std::uint32_t(colorAt(x, y)); })
             .headerSize(124)
             .bitfields(Masks888)},
        {"Rgb32BitfieldsAndTable",
         BmpBuilder::indexed(32, 5, 3, {clRed, clGreen, clBlue},
                             [](int x, int y) { return std::uint32_t(colorAt(x, y)); })
             .bitfields(Masks888)},
    };
}

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

class BmpReaderShortFile : public ::testing::TestWithParam<Variant> {};

// Ending anywhere before the pixel data is "Stream-Lesefehler" (a zero-length file is the
// empty bitmap); ending inside the pixel data reads as if the missing bytes were zero.
TEST_P(BmpReaderShortFile, FailsInHeadersAndZeroFillsPixels) {
    const BmpBuilder& builder = GetParam().builder;
    const Bytes whole = builder.build();
    const auto layout = builder.layout();
    // The layout's end must equal the built size, so its offsets refer to these very bytes.
    ASSERT_EQ(whole.size(), layout.end);

    // Zero bytes is the one cut that loads, as the empty bitmap.
    EXPECT_TRUE(load({}).isEmpty());
    // Every cut from 1 byte to one short of the pixel data fails with the stream read error; for
    // plain 24 bits with a 40-byte header that is 1 to 53 bytes.
    for (std::size_t n = 1; n < layout.pixelData; ++n)
        ASSERT_EQ(failureOf(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n))),
                  messages::streamReadError())
            << "cut after " << n << " bytes";

    // From the pixel data on, each cut must read as the whole file with its missing tail zeroed,
    // from no pixel bytes at all up to n equal to the full size.
    for (std::size_t n = layout.pixelData; n <= whole.size(); ++n) {
        const Bitmap cut = load(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        Bytes zeroed = whole;
        // The zeroed copy keeps the full length, so it has no short read; any difference from the
        // cut lies in how missing bytes are filled.
        std::fill(zeroed.begin() + std::ptrdiff_t(n), zeroed.end(), 0);
        const Bitmap padded = load(zeroed);
        ASSERT_EQ(cut.width(), padded.width());
        ASSERT_EQ(cut.height(), padded.height());
        for (int y = 0; y < cut.height(); ++y)
            for (int x = 0; x < cut.width(); ++x)
                ASSERT_EQ(cut.pixel(x, y), padded.pixel(x, y))
                    << "cut after " << n << " bytes, pixel (" << x << ", " << y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpReaderShortFile, ::testing::ValuesIn(truncationVariants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return info.param.name;
                         });

// A bottom-up file cut inside its pixel data misses its top rows.
TEST(BmpReader, ShortBottomUpFileMissesTopRows) {
    // Five 3-byte pixels make 15 bytes, padded to the 16-byte stride below.
    auto builder = BmpBuilder::rgb24(5, 4, colorAt);
    const std::size_t stride = 16;
    // The cut keeps two whole stored rows, y = 3 and y = 2 since the file is bottom-up, and 5
    // bytes of the row for y = 1.
    const Bitmap b = load(builder.truncate(builder.layout().pixelData + 2 * stride + 5).build());
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(b.pixel(x, 0), clBlack);
        EXPECT_EQ(b.pixel(x, 2), colorAt(x, 2));
        EXPECT_EQ(b.pixel(x, 3), colorAt(x, 3));
    }
    // The third stored row holds one whole pixel and the blue and green bytes of the next.
    EXPECT_EQ(b.pixel(0, 1), colorAt(0, 1));
    // Pixel 1 has its blue and green bytes but not its red, which reads 0; in 0x00BBGGRR the &
    // 0xFFFF00 clears red.
    EXPECT_EQ(b.pixel(1, 1), colorAt(1, 1) & 0xFFFF00);
    EXPECT_EQ(b.pixel(2, 1), clBlack);
}

// An RLE stream cut anywhere loads, and what it shows agrees with the whole picture or is
// still black.
TEST(BmpReader, RleCutAnywhereLoadsWhatItHas) {
    const auto p256 = palette256();
    // The stream of the Rle8 case without its end-of-bitmap pair, so a cut can land anywhere,
    // inside an absolute run or a delta included.
    const auto builder =
        BmpBuilder::indexed(8, 6, 4, p256, {}).compression(1).pixelData({3,  10, 0, 3, 20, 21,
                                                                         22, 0,  0, 0, 2,  5,
                                                                         0,  2,  2, 1, 2,  7,
                                                                         0,  0,  8, 9, 0,  1});
    const Bytes whole = builder.build();
    const Bitmap full = load(whole);
    // From an empty stream to the whole one, a pixel may be missing (black) but never shows a
    // colour the whole picture does not have there.
    for (std::size_t n = builder.layout().pixelData; n <= whole.size(); ++n) {
        const Bitmap cut = load(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_TRUE(cut.pixel(x, y) == full.pixel(x, y) || cut.pixel(x, y) == clBlack)
                    << n << " bytes, pixel (" << x << ", " << y << ")";
    }
}

// The uncompressed pixels land in the file's own layout: the bitmap's memory is the file's
// pixel data, byte for byte.
TEST(BmpReader, KeepsTheFilesOwnLayout) {
    const auto builder = BmpBuilder::rgb24(5, 3, colorAt);
    const Bytes file = builder.build();
    const Bitmap b = load(file);
    // Three rows of 16 bytes, 48 bytes: the file minus its 54-byte header, padding and bottom-up
    // order as stored.
    ASSERT_EQ(b.byteCount(), file.size() - builder.layout().pixelData);
    EXPECT_TRUE(std::equal(b.bits(), b.bits() + b.byteCount(),
                           file.begin() + std::ptrdiff_t(builder.layout().pixelData)));
}

// A source whose file shrinks after its size was taken: the pixel read comes back short.
class ShrinkingSource final : public ByteSource {
  public:
    // Reports the whole length as its size but serves reads only below holds_, like a file cut
    // after its size was taken. The bytes are held by reference, so the vector must outlive the
    // source.
    ShrinkingSource(const Bytes& bytes, std::size_t holds) : bytes_(bytes), holds_(holds) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) override {
        // A read starting at or past holds_ returns 0 bytes.
        if (offset >= holds_)
            return 0;
        // Clamps the count to the bytes before holds_, so a read that straddles it comes back
        // short.
        const std::size_t n = std::min<std::size_t>(count, holds_ - std::size_t(offset));
        std::memcpy(destination, bytes_.data() + offset, n);
        return n;
    }

  private:
    const Bytes& bytes_;
    std::size_t holds_;
};

// Loading must still succeed when the pixel read returns fewer bytes than the size promised.
TEST(BmpReader, PixelReadThatComesBackShortIsZeroFilled) {
    auto builder = BmpBuilder::rgb24(5, 3, colorAt);
    const Bytes file = builder.build();
    // The headers and one 16-byte row are readable; the first stored row is y = 2 in a bottom-up
    // file, so it alone keeps its colours.
    ShrinkingSource source(file, builder.layout().pixelData + 16);
    const Bitmap b = readBmp(source);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(b.pixel(x, 2), colorAt(x, 2));
        EXPECT_EQ(b.pixel(x, 1), clBlack);
        EXPECT_EQ(b.pixel(x, 0), clBlack);
    }
}

// The reader through a real file and the extension dispatch.
TEST(BmpReader, LoadsThroughTheFile) {
    // The process id keeps runs in parallel from sharing one folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("nuvarel_bmp_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const Bytes& bytes) {
        test::writeFile(dir / name, bytes);
        return (dir / name).string();
    };

    // The upper-case extension in "frame.BMP" must still reach the BMP reader.
    const Picture picture =
        loadPictureFile(write("frame.BMP", BmpBuilder::rgb24(5, 3, colorAt).build()));
    ASSERT_TRUE(picture.holdsBitmap());
    EXPECT_EQ(picture.bitmap()->pixel(4, 2), colorAt(4, 2));

    // An empty .bmp file loads as the empty bitmap through the file path too.
    const Picture empty = loadPictureFile(write("empty.bmp", {}));
    ASSERT_TRUE(empty.holdsBitmap());
    EXPECT_TRUE(empty.bitmap()->isEmpty());

    try {
        // 30 bytes ends inside the 40-byte info header, which starts at offset 14.
        loadPictureFile(write("cut.bmp", BmpBuilder::rgb24(5, 3, colorAt).truncate(30).build()));
        ADD_FAILURE() << "a file cut inside its header loaded";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), messages::streamReadError());
    }
    // Removes the folder and every file written into it.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace nuvarel
