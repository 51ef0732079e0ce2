// Writes the fuzzers' seed corpus: small, valid files that reach every part of the readers,
// so that mutation starts from the paths a real file takes. Usage:
//
//     nuvarel_fuzz_seeds OUTDIR     (writes OUTDIR/bmp, OUTDIR/icon, OUTDIR/metafile)
//
// The outputs are committed under fuzz/corpus; run this again only when a reader learns a
// new variant worth seeding.

#include "files/BmpBuilder.h"
#include "files/ByteWriter.h"
#include "files/IconBuilder.h"
#include "files/MetafileBuilder.h"
#include "files/WriteFile.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nuvarel::ColorValue;
using nuvarel::Masks555;
using nuvarel::Masks565;
using nuvarel::Masks888;
using nuvarel::rgb;
using namespace nuvarel::metafile;
using namespace nuvarel::test;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Every seed goes through writeFile, so output handling stays in one place.
void write(const fs::path& path, const Bytes& bytes) {
    writeFile(path, bytes);
}

// ---- BMP ----

ColorValue colorAt(int x, int y) {
    // Colour channels wrap through the uint8_t casts; for example (1, 2) gives red 47, green 103
    // and blue 61.
    return rgb(std::uint8_t(x * 40 + 7), std::uint8_t(y * 50 + 3), std::uint8_t((x + y) * 20 + 1));
}

// Entry i is (i*37, 255 - i*13, i*5), each channel cut to 8 bits; for example entry 1 is (37, 242,
// 5).
std::vector<ColorValue> palette(std::size_t count) {
    std::vector<ColorValue> p;
    for (std::size_t i = 0; i < count; ++i)
        p.push_back(rgb(std::uint8_t(i * 37), std::uint8_t(255 - i * 13), std::uint8_t(i * 5)));
    return p;
}

// Callers take this modulo the palette size, so every index names an entry; for example (3, 1)
// gives 5, which is index 1 with a 2-entry palette.
std::uint32_t indexAt(int x, int y) {
    return std::uint32_t(x + 2 * y);
}

// Each lambda returns a fresh builder, so every seed below starts from the same base picture and
// changes only what its own chain sets.
void writeBmpSeeds(const fs::path& dir) {
    auto rgb24 = [] { return BmpBuilder::rgb24(5, 3, colorAt); };
    auto pal = [](int bits, std::size_t entries) {
        return BmpBuilder::indexed(bits, 6, 3, palette(entries),
                                   [entries](int x, int y) { return indexAt(x, y) % entries; });
    };
    auto packed16 = [] {
        return BmpBuilder::packed(
            16, 5, 3, [](int x, int y) { return std::uint32_t(x * 0x0C63 + y * 0x1111); });
    };
    // The colour is shifted up one byte, leaving the low byte zero; the masks of
    // info_bitfields32.bmp select the three upper bytes.
    auto packed32 = [] {
        return BmpBuilder::packed(32, 4, 3,
                                  [](int x, int y) { return std::uint32_t(colorAt(x, y)) << 8; });
    };
    // Runs, end of line, an absolute run with padding, a delta, end of bitmap.
    const Bytes rle8 = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 2, 2, 0, 2, 1, 1, 2, 3, 0, 0, 6, 1, 0, 1};
    const Bytes rle4 = {5, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 2, 0, 4, 0x21, 0, 1};

    // short_pixels_rgb24.bmp keeps 54 header bytes (14 + 40) and 20 pixel bytes; a 5-pixel 24-bit
    // row takes (120 + 31) / 32 * 4 = 16 bytes, so one full row and 4 bytes of the next remain.
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        // Header kinds: 12 (OS/2 core), 40, 52, 56, 108, 124.
        {"core_pal1.bmp", pal(1, 2).os2().build()},
        {"core_pal4.bmp", pal(4, 16).os2().build()},
        {"core_rgb24.bmp", rgb24().os2().build()},
        {"info_pal1.bmp", pal(1, 2).build()},
        {"info_pal4.bmp", pal(4, 5).build()},
        {"info_pal8.bmp", pal(8, 6).build()},
        {"info_rgb16.bmp", packed16().build()},
        {"info_rgb24.bmp", rgb24().build()},
        {"info_rgb32.bmp", packed32().build()},
        {"info_rgb24_topdown.bmp", rgb24().topDown().build()},
        {"info_pal8_topdown.bmp", pal(8, 6).topDown().build()},
        {"info_rgb24_imagesize0.bmp", rgb24().imageSize(0).build()},
        {"info_rle8.bmp", pal(8, 4).compression(1).pixelData(rle8).build()},
        {"info_rle4.bmp", pal(4, 4).compression(2).pixelData(rle4).build()},
        {"info_bitfields16_565.bmp", packed16().bitfields(Masks565).build()},
        {"info_bitfields32.bmp", packed32().bitfields({0xFF000000, 0xFF0000, 0xFF00}).build()},
        {"v2_52_bitfields16.bmp", packed16().headerSize(52).bitfields(Masks555).build()},
        {"v3_56_bitfields32.bmp", packed32().headerSize(56).bitfields(Masks888).build()},
        {"os2v2_64_pal4.bmp", pal(4, 4).headerSize(64).build()},
        {"v4_108_pal4.bmp", pal(4, 3).headerSize(108).build()},
        {"v4_108_bitfields16.bmp", packed16().headerSize(108).bitfields(Masks565).build()},
        {"v5_124_bitfields32.bmp", packed32().headerSize(124).bitfields(Masks888).build()},
        {"v5_124_rgb24_topdown.bmp", rgb24().headerSize(124).topDown().build()},
        {"v5_124_rle8.bmp", pal(8, 4).headerSize(124).compression(1).pixelData(rle8).build()},
        // Odd but loadable: a stated header size below 40, a gap, a short pixel area.
        {"stated16_pal8.bmp", pal(8, 3).storedHeaderSize(16).build()},
        {"gap_rgb24.bmp", rgb24().gapBeforePixels(8).build()},
        {"short_pixels_rgb24.bmp", rgb24().truncate(54 + 20).build()},
    };
    // Names are unique, so each pair gives its own file.
    for (const auto& [name, bytes] : seeds)
        write(dir / name, bytes);
}

// ---- Icons ----

// An icon's image in BMP form, its pixels and AND mask filled with a pattern.
Bytes iconImage(int side, int bits) {
    // Depths up to 8 bits get a full 2^bits palette; 32-bit images get none.
    const std::uint32_t colors = bits <= 8 ? 1u << bits : 0;
    std::vector<ColorValue> palette;
    for (std::uint32_t i = 0; i < colors; ++i)
        palette.push_back(rgb(128, std::uint8_t(255 - i * 60), std::uint8_t(i * 60)));
    Le pixels;
    // Rows are padded to whole 32-bit words: 8 pixels at 4 bits take 4 bytes, and 8 pixels at 32
    // bits take 32 bytes.
    const int stride = (side * bits + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < stride; ++i)
            pixels.u8(unsigned(y * 31 + i * 7) | (bits == 32 && i % 4 == 3 ? 0xFF : 0));
    Le mask;
    // The AND mask has one bit per pixel, also padded to 32-bit words; a side of 16 gives 4 bytes
    // per row.
    const int maskStride = (side + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < maskStride; ++i)
            mask.u8(y % 2 ? 0x0F : 0);
    // The pixel function is empty because pixelData replaces the builder's pixels with the pattern
    // above.
    return IconBuilder::bmpImage(BmpBuilder::indexed(bits, side, side, palette, {})
                                     .pixelData(pixels.bytes)
                                     .imageSize(0)
                                     .pixelsPerMetre(0),
                                 mask.bytes);
}

// Blue is fixed at 200; with sides of at most 4, red and green stay at or below 180 without
// wrapping.
Bytes pngImage(int side) {
    return IconBuilder::pngImage(side, side, [](int x, int y) {
        return rgb(std::uint8_t(x * 60), std::uint8_t(y * 60), 200);
    });
}

// The seeds cover 32-, 4- and 1-bit BMP images, a PNG image, and a two-image directory that mixes
// the two forms.
void writeIconSeeds(const fs::path& dir) {
    write(dir / "bmp32_8x8.ico", IconBuilder().image(8, 8, iconImage(8, 32)).build());
    write(dir / "bmp4_8x8.ico", IconBuilder().image(8, 8, iconImage(8, 4)).build());
    write(dir / "bmp1_16x16.ico", IconBuilder().image(16, 16, iconImage(16, 1)).build());
    write(dir / "png_4x4.ico", IconBuilder().image(4, 4, pngImage(4)).build());
    write(dir / "two_images.ico",
          IconBuilder().image(4, 4, iconImage(4, 4)).image(2, 2, pngImage(2)).build());
}

// ---- Metafiles ----

// Enhanced metafiles of a 64 x 32 picture at 96 dpi.
EmfBuilder emf() {
    // The second box is 64 x 32 pixels at 96 dpi in hundredths of a millimetre: 64 / 96 * 2540 is
    // about 1693, and 32 gives 846.
    return EmfBuilder({{0, 0, 63, 31}, {0, 0, 1693, 846}});
}

Bytes emfShapes() {
    EmfBuilder r = emf();
    r.record(EmrSetMapMode, Le().u32(8)); // anisotropic
    // With equal window and viewport extents, the anisotropic scale is 64/64 = 1, so logical units
    // are picture pixels.
    r.record(EmrSetWindowExtEx, Le().i32(64).i32(32));
    r.record(EmrSetViewportExtEx, Le().i32(64).i32(32));
    r.record(EmrSetWindowOrgEx, Le().i32(0).i32(0));
    r.record(EmrCreatePen, Le().u32(1).u32(0).i32(2).i32(0).u32(0x0000FF));    // 1: red, width 2
    r.record(EmrCreateBrushIndirect, Le().u32(2).u32(0).u32(0xFF0000).u32(0)); // 2: blue
    // The objects are selected after the records that create indexes 1 and 2.
    r.select(1).select(2);
    r.record(EmrSaveDc);
    r.rectangle(2, 2, 20, 14);
    r.record(EmrEllipse, Le().i32(24).i32(2).i32(40).i32(14));
    r.record(EmrMoveToEx, Le().i32(0).i32(30)).record(EmrLineTo, Le().i32(60).i32(30));
    // A count of -1 returns to the last save, made before the rectangle.
    r.record(EmrRestoreDc, Le().i32(-1));
    r.record(EmrSetPolyFillMode, Le().u32(2)); // winding
    r.record(EmrPolygon16, emfPoly16({{44, 2}, {60, 2}, {52, 14}}));
    r.record(EmrPolyline16, emfPoly16({{2, 20}, {30, 24}}));
    r.record(EmrPolylineTo16, emfPoly16({{40, 28}}));
    // The record holds empty bounds, 2 shapes, 6 points and counts of 3 and 3, then the six 16-bit
    // points.
    r.record(EmrPolyPolygon16,
             Le().i32(0).i32(0).i32(0).i32(0).u32(2).u32(6).u32(3).u32(3).points16(
                 {{2, 16}, {8, 16}, {5, 22}, {10, 16}, {16, 16}, {13, 22}}));
    // The 32-bit form holds empty bounds, a count of 3, then three points of two i32 each.
    r.record(
        EmrPolygon,
        Le().i32(0).i32(0).i32(0).i32(0).u32(3).i32(20).i32(16).i32(30).i32(16).i32(25).i32(26));
    // This is pen index 3; offsets 12 to 27 are zero, style 0x10000 makes the pen geometric so its
    // width of 3 is used, brush style 0 is not null, and the colour is green.
    r.record(
        EmrExtCreatePen,
        Le().u32(3).u32(0).u32(0).u32(0).u32(0).u32(0x10000).u32(3).u32(0).u32(0x00FF00).u32(0));
    r.select(3).record(EmrPolyline,
                       Le().i32(0).i32(0).i32(0).i32(0).u32(2).i32(34).i32(20).i32(62).i32(28));
    // The deleted pen stays selected as a copy in the context until stock pen 7 replaces it.
    r.record(EmrDeleteObject, Le().u32(3)).select(0x80000007); // stock black pen
    return r.build();
}

Bytes emfText() {
    EmfBuilder r = emf();
    Le font;
    // The height of -10 is a character height of 10 logical units, with weight 700 and italic set;
    // the face name starts at offset 40.
    font.u32(4).i32(-10).i32(0).i32(0).i32(0).i32(700).u8(1).u8(0).u8(0).u8(0);
    font.u8(0).u8(0).u8(0).u8(0);
    for (char16_t c : u"Sans")
        font.u16(c);
    for (int i = 4; i < 32; ++i)
        font.u16(0);
    r.record(EmrExtCreateFontIndirectW, font).select(4);
    // Alignment 24 puts the reference point on the text's baseline.
    r.record(EmrSetTextColor, Le().u32(0x0000C0)).record(EmrSetTextAlign, Le().u32(24));
    r.record(EmrExtTextOutW, emfTextOut(4, 20, u"Fok"));
    return r.build();
}

Bytes wmfShapes() {
    WmfBuilder r({0, 0, 64, 32, 96});
    // WMF stores y first, so the window extent is 64 wide and 32 high.
    r.record(MetaSetWindowOrg, Le().i16(0).i16(0)).record(MetaSetWindowExt, Le().i16(32).i16(64));
    r.record(MetaCreatePenIndirect, Le().u16(0).i16(1).i16(0).u32(0x0000FF)); // slot 0
    r.record(MetaCreateBrushIndirect, Le().u16(0).u32(0xFF0000).u16(0));      // slot 1
    // Style 2 is hatched; hatch 3 is a backward diagonal.
    r.record(MetaCreateBrushIndirect, Le().u16(2).u32(0x00FF00).u16(3));      // hatched, 2
    r.record(MetaSelectObject, Le().u16(0)).record(MetaSelectObject, Le().u16(1));
    r.record(MetaSaveDc);
    r.rectangle(2, 2, 20, 14);
    // The values are bottom, right, top, left, which gives the box (24, 2) to (40, 14).
    r.record(MetaEllipse, Le().i16(14).i16(40).i16(2).i16(24));
    r.record(MetaRestoreDc, Le().i16(-1));
    // These draw from (0, 30) to (60, 30), each point stored y first.
    r.record(MetaMoveTo, Le().i16(30).i16(0)).record(MetaLineTo, Le().i16(30).i16(60));
    r.record(MetaSetPolyFillMode, Le().u16(2)); // winding
    r.record(MetaSelectObject, Le().u16(2));
    r.record(MetaPolygon, wmfPoints({{44, 2}, {60, 2}, {52, 14}}));
    r.record(MetaPolyline, wmfPoints({{2, 20}, {30, 24}}));
    r.record(MetaPolyPolygon, Le().u16(2).u16(3).u16(3).points16(
                                  {{2, 16}, {8, 16}, {5, 22}, {10, 16}, {16, 16}, {13, 22}}));
    // Deleting slot 2 frees it, so the palette created next takes slot 2 again as the lowest free
    // slot.
    r.record(MetaDeleteObject, Le().u16(2)).record(MetaCreatePalette, Le().u16(0x300).u16(0));
    Le font;
    // The height is -10, the weight 400 and underline is set; the face name begins at parameter
    // offset 24.
    font.i16(-10).i16(0).i16(0).i16(0).i16(400).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
    // Building the string with an explicit length keeps both trailing zeros, which end the face
    // name and pad it to an even length.
    for (char c : std::string("Sans\0\0", 6))
        font.u8(unsigned(c));
    r.record(MetaCreateFontIndirect, font).record(MetaSelectObject, Le().u16(2));
    r.record(MetaSetTextColor, Le().u32(0x00C000)).record(MetaSetTextAlign, Le().u16(0));
    // The length is 3, and "Fok" is padded to 4 bytes, then y 28 and x 2 follow.
    r.record(MetaTextOut, Le().i16(3).u8('F').u8('o').u8('k').u8(0).i16(28).i16(2));
    // Options of 0 mean no clipping rectangle, so the two bytes of text start right after the
    // options.
    r.record(MetaExtTextOut, Le().i16(20).i16(34).i16(2).u16(0).u8('a').u8('b'));
    return r.build();
}

void writeMetafileSeeds(const fs::path& dir) {
    write(dir / "shapes.emf", emfShapes());
    write(dir / "text.emf", emfText());
    write(dir / "shapes.wmf", wmfShapes());
}

} // namespace

// Any argument count other than one output directory exits with status 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // The three kind directories are created before any writer runs.
    for (const char* kind : {"bmp", "icon", "metafile"})
        fs::create_directories(root / kind);
    writeBmpSeeds(root / "bmp");
    writeIconSeeds(root / "icon");
    writeMetafileSeeds(root / "metafile");
    return 0;
}
