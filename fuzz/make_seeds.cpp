// Writes the fuzzers' seed corpus: small, valid files that reach every part of the readers,
// so that mutation starts from the paths a real file takes. Usage:
//
//     nuvarel_fuzz_seeds OUTDIR     (writes OUTDIR/bmp, OUTDIR/icon, OUTDIR/metafile)
//
// The outputs are committed under fuzz/corpus; run this again only when a reader learns a
// new variant worth seeding.

#include "BmpBuilder.h"
#include "ByteWriter.h"

#include <QBuffer>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nuvarel::ColorValue;
using nuvarel::Masks555;
using nuvarel::Masks565;
using nuvarel::Masks888;
using nuvarel::rgb;
using nuvarel::test::BmpBuilder;
using nuvarel::test::Le;
using nuvarel::test::put32;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- BMP ----

ColorValue colorAt(int x, int y) {
    return rgb(std::uint8_t(x * 40 + 7), std::uint8_t(y * 50 + 3), std::uint8_t((x + y) * 20 + 1));
}

std::vector<ColorValue> palette(std::size_t count) {
    std::vector<ColorValue> p;
    for (std::size_t i = 0; i < count; ++i)
        p.push_back(rgb(std::uint8_t(i * 37), std::uint8_t(255 - i * 13), std::uint8_t(i * 5)));
    return p;
}

std::uint32_t indexAt(int x, int y) {
    return std::uint32_t(x + 2 * y);
}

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
    auto packed32 = [] {
        return BmpBuilder::packed(32, 4, 3,
                                  [](int x, int y) { return std::uint32_t(colorAt(x, y)) << 8; });
    };
    // Runs, end of line, an absolute run with padding, a delta, end of bitmap.
    const Bytes rle8 = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 2, 2, 0, 2, 1, 1, 2, 3, 0, 0, 6, 1, 0, 1};
    const Bytes rle4 = {5, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 2, 0, 4, 0x21, 0, 1};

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
    for (const auto& [name, bytes] : seeds)
        write(dir / name, bytes);
}

// ---- Icons ----

// One ICONDIR entry per image; the images follow the directory in order.
Bytes iconFile(const std::vector<std::pair<int, Bytes>>& images) {
    Le file;
    file.u16(0).u16(1).u16(unsigned(images.size()));
    std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
    for (const auto& [side, image] : images) {
        file.u8(unsigned(side)).u8(unsigned(side)).u8(0).u8(0).u16(1).u16(32);
        file.u32(std::uint32_t(image.size())).u32(offset);
        offset += std::uint32_t(image.size());
    }
    for (const auto& [side, image] : images)
        file.append(image);
    return file.bytes;
}

// A BMP icon image: info header with doubled height, the colour pixels, the AND mask.
Bytes iconImage(int side, int bits) {
    Le image;
    const std::uint32_t colors = bits <= 8 ? 1u << bits : 0;
    image.u32(40).i32(side).i32(2 * side).u16(1).u16(unsigned(bits)).u32(0);
    image.u32(0).i32(0).i32(0).u32(colors).u32(0);
    for (std::uint32_t i = 0; i < colors; ++i)
        image.u8(i * 60).u8(255 - i * 60).u8(128).u8(0);
    const int stride = (side * bits + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < stride; ++i)
            image.u8(unsigned(y * 31 + i * 7) | (bits == 32 && i % 4 == 3 ? 0xFF : 0));
    const int maskStride = (side + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < maskStride; ++i)
            image.u8(y % 2 ? 0x0F : 0);
    return image.bytes;
}

Bytes pngImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgba(x * 60, y * 60, 200, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(png.begin(), png.end());
}

void writeIconSeeds(const fs::path& dir) {
    write(dir / "bmp32_8x8.ico", iconFile({{8, iconImage(8, 32)}}));
    write(dir / "bmp4_8x8.ico", iconFile({{8, iconImage(8, 4)}}));
    write(dir / "bmp1_16x16.ico", iconFile({{16, iconImage(16, 1)}}));
    write(dir / "png_4x4.ico", iconFile({{4, pngImage(4)}}));
    write(dir / "two_images.ico", iconFile({{4, iconImage(4, 4)}, {2, pngImage(2)}}));
}

// ---- Metafiles ----

// An enhanced metafile: header record, `records`, EOF.
Bytes emfFile(const Le& records, std::uint32_t recordCount) {
    Le file;
    file.u32(1).u32(88);
    file.i32(0).i32(0).i32(63).i32(31);       // bounds, device pixels
    file.i32(0).i32(0).i32(1693).i32(846);    // frame, 0.01 mm
    file.u32(0x464D4520).u32(0x10000).u32(0); // signature, version, size (set below)
    file.u32(recordCount + 2).u16(8).u16(0).u32(0).u32(0).u32(0);
    file.i32(960).i32(960).i32(254).i32(254); // reference device: 96 dpi
    file.append(records.bytes);
    file.u32(14).u32(20).u32(0).u32(16).u32(20);
    put32(file.bytes, 48, std::uint32_t(file.bytes.size()));
    return file.bytes;
}

struct EmfRecords {
    Le bytes;
    std::uint32_t count = 0;
    EmfRecords& add(std::uint32_t type, const Le& params = {}) {
        bytes.u32(type).u32(std::uint32_t(8 + (params.bytes.size() + 3) / 4 * 4));
        bytes.append(params.bytes);
        while (bytes.bytes.size() % 4)
            bytes.u8(0);
        ++count;
        return *this;
    }
};

Bytes emfShapes() {
    EmfRecords r;
    r.add(17, Le().u32(8));                                       // SetMapMode anisotropic
    r.add(9, Le().i32(64).i32(32));                               // SetWindowExtEx
    r.add(11, Le().i32(64).i32(32));                              // SetViewportExtEx
    r.add(10, Le().i32(0).i32(0));                                // SetWindowOrgEx
    r.add(38, Le().u32(1).u32(0).i32(2).i32(0).u32(0x0000FF));    // CreatePen 1: red, width 2
    r.add(39, Le().u32(2).u32(0).u32(0xFF0000).u32(0));           // CreateBrushIndirect 2: blue
    r.add(37, Le().u32(1)).add(37, Le().u32(2));                  // SelectObject
    r.add(33);                                                    // SaveDC
    r.add(43, Le().i32(2).i32(2).i32(20).i32(14));                // Rectangle
    r.add(42, Le().i32(24).i32(2).i32(40).i32(14));               // Ellipse
    r.add(27, Le().i32(0).i32(30)).add(54, Le().i32(60).i32(30)); // MoveToEx, LineTo
    r.add(34, Le().i32(-1));                                      // RestoreDC
    r.add(19, Le().u32(2));                                       // SetPolyFillMode winding
    r.add(86,
          Le().i32(0).i32(0).i32(0).i32(0).u32(3).i16(44).i16(2).i16(60).i16(2).i16(52).i16(14));
    r.add(87, Le().i32(0).i32(0).i32(0).i32(0).u32(2).i16(2).i16(20).i16(30).i16(24));
    r.add(89, Le().i32(0).i32(0).i32(0).i32(0).u32(1).i16(40).i16(28));
    r.add(91, Le().i32(0)
                  .i32(0)
                  .i32(0)
                  .i32(0)
                  .u32(2)
                  .u32(6)
                  .u32(3)
                  .u32(3)
                  .i16(2)
                  .i16(16)
                  .i16(8)
                  .i16(16)
                  .i16(5)
                  .i16(22)
                  .i16(10)
                  .i16(16)
                  .i16(16)
                  .i16(16)
                  .i16(13)
                  .i16(22));
    r.add(3,
          Le().i32(0).i32(0).i32(0).i32(0).u32(3).i32(20).i32(16).i32(30).i32(16).i32(25).i32(26));
    r.add(95,
          Le().u32(3).u32(0).u32(0).u32(0).u32(0).u32(0x10000).u32(3).u32(0).u32(0x00FF00).u32(0));
    r.add(37, Le().u32(3))
        .add(4, Le().i32(0).i32(0).i32(0).i32(0).u32(2).i32(34).i32(20).i32(62).i32(28));
    r.add(40, Le().u32(3)).add(37, Le().u32(0x80000007)); // DeleteObject, stock black pen
    return emfFile(r.bytes, r.count);
}

Bytes emfText() {
    EmfRecords r;
    Le font;
    font.u32(4).i32(-10).i32(0).i32(0).i32(0).i32(700).u8(1).u8(0).u8(0).u8(0);
    font.u8(0).u8(0).u8(0).u8(0);
    for (char16_t c : u"Sans")
        font.u16(c);
    for (int i = 4; i < 32; ++i)
        font.u16(0);
    r.add(82, font).add(37, Le().u32(4));                // ExtCreateFontIndirectW, select
    r.add(24, Le().u32(0x0000C0)).add(22, Le().u32(24)); // SetTextColor, SetTextAlign baseline
    Le text;
    text.i32(0).i32(0).i32(0).i32(0).u32(1).u32(0).u32(0); // bounds, mode, scales
    text.i32(4).i32(20).u32(3).u32(76).u32(0);             // reference, count, offset, options
    text.i32(0).i32(0).i32(0).i32(0).u32(0);               // rectangle, spacing offset
    text.u16('F').u16('o').u16('k');
    r.add(84, text);
    return emfFile(r.bytes, r.count);
}

// A placeable Windows metafile of a 64 x 32 box at 96 units per inch.
Bytes wmfFile(const Le& records) {
    Le file;
    file.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(64).i16(32).u16(96).u32(0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < file.bytes.size(); i += 2)
        checksum ^= std::uint16_t(file.bytes[i] | file.bytes[i + 1] << 8);
    file.u16(checksum);
    const auto words = std::uint32_t(9 + records.bytes.size() / 2 + 3);
    file.u16(1).u16(9).u16(0x0300).u32(words).u16(4).u32(words).u16(0);
    file.append(records.bytes);
    file.u32(3).u16(0); // META_EOF
    return file.bytes;
}

struct WmfRecords {
    Le bytes;
    WmfRecords& add(std::uint16_t function, const Le& params = {}) {
        bytes.u32(std::uint32_t(3 + params.bytes.size() / 2)).u16(function);
        bytes.append(params.bytes);
        return *this;
    }
};

Bytes wmfShapes() {
    WmfRecords r;
    r.add(0x020B, Le().i16(0).i16(0)).add(0x020C, Le().i16(32).i16(64));  // window org, ext
    r.add(0x02FA, Le().u16(0).i16(1).i16(0).u32(0x0000FF));               // pen, slot 0
    r.add(0x02FC, Le().u16(0).u32(0xFF0000).u16(0));                      // brush, slot 1
    r.add(0x02FC, Le().u16(2).u32(0x00FF00).u16(3));                      // hatched brush, slot 2
    r.add(0x012D, Le().u16(0)).add(0x012D, Le().u16(1));                  // select
    r.add(0x001E);                                                        // SaveDC
    r.add(0x041B, Le().i16(14).i16(20).i16(2).i16(2));                    // rectangle
    r.add(0x0418, Le().i16(14).i16(40).i16(2).i16(24));                   // ellipse
    r.add(0x0127, Le().i16(-1));                                          // RestoreDC
    r.add(0x0214, Le().i16(30).i16(0)).add(0x0213, Le().i16(30).i16(60)); // move, line
    r.add(0x0106, Le().u16(2));                                           // winding fill
    r.add(0x012D, Le().u16(2));
    r.add(0x0324, Le().i16(3).i16(44).i16(2).i16(60).i16(2).i16(52).i16(14)); // polygon
    r.add(0x0325, Le().i16(2).i16(2).i16(20).i16(30).i16(24));                // polyline
    r.add(0x0538, Le().u16(2)
                      .u16(3)
                      .u16(3)
                      .i16(2)
                      .i16(16)
                      .i16(8)
                      .i16(16)
                      .i16(5)
                      .i16(22)
                      .i16(10)
                      .i16(16)
                      .i16(16)
                      .i16(16)
                      .i16(13)
                      .i16(22));                                    // polypolygon
    r.add(0x01F0, Le().u16(2)).add(0x00F7, Le().u16(0x300).u16(0)); // delete, palette
    Le font;
    font.i16(-10).i16(0).i16(0).i16(0).i16(400).u8(0).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
    for (char c : std::string("Sans\0\0", 6))
        font.u8(unsigned(c));
    r.add(0x02FB, font).add(0x012D, Le().u16(2));                            // font, select
    r.add(0x0209, Le().u32(0x00C000)).add(0x012E, Le().u16(0));              // text colour, align
    r.add(0x0521, Le().i16(3).u8('F').u8('o').u8('k').u8(0).i16(28).i16(2)); // TextOut
    r.add(0x0A32, Le().i16(20).i16(34).i16(2).u16(0).u8('a').u8('b'));       // ExtTextOut
    return wmfFile(r.bytes);
}

void writeMetafileSeeds(const fs::path& dir) {
    write(dir / "shapes.emf", emfShapes());
    write(dir / "text.emf", emfText());
    write(dir / "shapes.wmf", wmfShapes());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* kind : {"bmp", "icon", "metafile"})
        fs::create_directories(root / kind);
    writeBmpSeeds(root / "bmp");
    writeIconSeeds(root / "icon");
    writeMetafileSeeds(root / "metafile");
    return 0;
}
