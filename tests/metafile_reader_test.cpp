/*
 * Tests readMetafile on enhanced and placeable Windows metafiles built in memory with the Emf and
 * Wmf builders. load reads the bytes through a MemorySource, errorOf turns a refusal into its
 * message, and inked, inkedWithin and expectInk inspect the picture's rendering, where any pixel
 * with alpha is ink. The tests check shapes, pens, brushes and text at the picture size, the
 * mapping of logical coordinates, how the size is taken from the header, the messages for files of
 * neither kind, loading from disk by content, broken records, every prefix of a file, and the
 * cut-off for endless overdraw.
 */
#include "imaging/metafile/MetafileReader.h"

#include "files/ByteWriter.h"
#include "files/MetafileBuilder.h"
#include "files/WriteFile.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/PictureFile.h"
#include "imaging/metafile/MetafileRecordTypes.h"

#include <QColor>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace nuvarel {
namespace {

using namespace metafile;
using test::cut;
using test::EmfHeader;
using test::emfPoly16;
using test::emfTextOut;
using test::Le;
using test::put16;
using test::put32;
using test::sealPlaceableHeader;
using test::wmfPoints;
using Emf = test::EmfBuilder;
using Wmf = test::WmfBuilder;
using Bytes = std::vector<std::uint8_t>;

// Selecting it makes the following shapes fill black, which the first shapes case and the overdraw
// test rely on.
constexpr std::uint32_t StockBlackBrush = 0x80000004;

// ---- Reading ----

Picture load(const Bytes& bytes) {
    // readMetafile throws ImageError when it refuses the bytes; errorOf relies on that to get the
    // message.
    MemorySource source(bytes);
    return readMetafile(source);
}

// Returns "loaded" when reading succeeds, so a case expecting a message fails and shows that word.
std::string errorOf(const Bytes& bytes) {
    try {
        load(bytes);
    } catch (const ImageError& error) {
        return error.what();
    }
    return "loaded";
}

// The rendering is transparent wherever nothing was drawn, so any alpha above zero counts as ink.
bool inked(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).alpha() != 0;
}

// Scans the half-open box [left, right) x [top, bottom) and stops at the first inked pixel.
bool inkedWithin(const QImage& image, int left, int top, int right, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (inked(image, x, y))
                return true;
    return false;
}

struct Ink {
    int x, y;
    QColor color; // transparent: nothing drawn there
};

// Compares packed ARGB values, so alpha must match as well as colour; each failure reports its
// position.
void expectInk(const QImage& image, const std::vector<Ink>& expected) {
    for (const Ink& ink : expected)
        EXPECT_EQ(image.pixelColor(ink.x, ink.y).rgba(), ink.color.rgba())
            << "at " << ink.x << "," << ink.y;
}

// Pens, brushes and shapes on a 96 x 48 picture where a logical unit is a pixel.
const std::vector<Ink> ShapesInk = {
    {20, 20, Qt::black}, // rectangle 10..30 in the first brush
    {60, 5, Qt::red},    // line from (40, 5) to (90, 5) in the pen
    {70, 30, Qt::blue},  // triangle (50, 20), (90, 20), (70, 45) in the second brush
    {15, 40, Qt::red},   // polyline (5, 40), (30, 40)
    {40, 40, Qt::blue},  // ellipse 34..46
    {40, 25, Qt::transparent}, {5, 5, Qt::transparent},
};

// Colours are COLORREF values, 0x00BBGGRR, so 0x0000FF is red and 0xFF0000 blue. The placeable
// records give y before x, hence MetaMoveTo (5, 40) for the point (40, 5), and MetaEllipse lists
// bottom, right, top, left; the enhanced records give x first.
TEST(MetafileReader, DrawsItsShapesAtThePictureSize) {
    // The enhanced create records name their own handle in their first field, 1 for the pen and 2
    // for the brush, which select then uses; placeable objects take the lowest free slot, which is
    // why the pen is selected as 1.
    const std::pair<const char*, Bytes> cases[] = {
        {"enhanced, at its frame's size",
         Emf()
             .select(StockBlackBrush)
             .rectangle(10, 10, 30, 30)
             .record(EmrCreatePen, Le().u32(1).u32(0).i32(0).i32(0).u32(0x0000FF))
             .select(1)
             .record(EmrMoveToEx, Le().i32(40).i32(5))
             .record(EmrLineTo, Le().i32(90).i32(5))
             .record(EmrCreateBrushIndirect, Le().u32(2).u32(0).u32(0xFF0000).u32(0))
             .select(2)
             .record(EmrPolygon16, emfPoly16({{50, 20}, {90, 20}, {70, 45}}))
             .record(EmrPolyline16, emfPoly16({{5, 40}, {30, 40}}))
             .record(EmrEllipse, Le().i32(34).i32(34).i32(46).i32(46))
             .build()},
        // The first brush is deleted before the second is made: the second takes its slot, 0.
        {"placeable, reusing a freed object slot",
         Wmf()
             .record(MetaCreateBrushIndirect, Le().u16(0).u32(0x000000).u16(0))
             .record(MetaSelectObject, Le().u16(0))
             .rectangle(10, 10, 30, 30)
             .record(MetaCreatePenIndirect, Le().u16(0).i16(0).i16(0).u32(0x0000FF))
             .record(MetaSelectObject, Le().u16(1))
             .record(MetaMoveTo, Le().i16(5).i16(40))
             .record(MetaLineTo, Le().i16(5).i16(90))
             .record(MetaDeleteObject, Le().u16(0))
             .record(MetaCreateBrushIndirect, Le().u16(0).u32(0xFF0000).u16(0))
             .record(MetaSelectObject, Le().u16(0))
             .record(MetaPolygon, wmfPoints({{50, 20}, {90, 20}, {70, 45}}))
             .record(MetaPolyline, wmfPoints({{5, 40}, {30, 40}}))
             .record(MetaEllipse, Le().i16(46).i16(46).i16(34).i16(34))
             .build()},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Picture picture = load(file);
        EXPECT_EQ(picture.kind(), Picture::Kind::Metafile);
        ASSERT_EQ(picture.width(), 96);
        ASSERT_EQ(picture.height(), 48);
        // The same ShapesInk points are checked for both formats, so the two files must render
        // alike at those spots.
        expectInk(picture.rendering(), ShapesInk);
    }
}

// A white-filled rectangle drawn at logical (5, 5)..(10, 10), or where the mapping of the
// case puts it; the picture is 96 x 48 in all cases.
TEST(MetafileReader, LogicalCoordinatesAreMappedOntoThePicture) {
    struct Case {
        const char* name;
        Bytes file;
        int inkX, inkY;     // inside the mapped rectangle
        int blankX, blankY; // where it would be unmapped, or just outside
    };
    // With the frame covering half as many device pixels, each logical unit spans two picture
    // pixels, so 5..10 lands on 10..20.
    EmfHeader halfResolution;
    halfResolution.devicePixels = 480; // 48 dpi: the frame covers 48 x 24 device pixels
    // In the enhanced cases, the anisotropic mapping doubles units the same way, a window origin
    // of 100 brings 105..110 back to 5..10, and RestoreDC(-1) undoes the origin (-40, -20) that
    // would have moved the rectangle to 45..50 x 25..30, where (47, 27) lies.
    const Case cases[] = {
        {"enhanced, 1:1", Emf().rectangle(5, 5, 10, 10).build(), 7, 7, 15, 15},
        {"enhanced, reference device at half the resolution",
         Emf(halfResolution).rectangle(5, 5, 10, 10).build(), 15, 15, 7, 7},
        {"enhanced, anisotropic window twice as small as the viewport",
         Emf()
             .record(EmrSetMapMode, Le().u32(8))
             .record(EmrSetWindowExtEx, Le().i32(100).i32(100))
             .record(EmrSetViewportExtEx, Le().i32(200).i32(200))
             .rectangle(5, 5, 10, 10)
             .build(),
         15, 15, 7, 7},
        {"enhanced, window origin moved",
         Emf()
             .record(EmrSetWindowOrgEx, Le().i32(100).i32(100))
             .rectangle(105, 105, 110, 110)
             .build(),
         7, 7, 15, 15},
        {"enhanced, RestoreDC brings back the saved origin",
         Emf()
             .record(EmrSaveDc)
             .record(EmrSetWindowOrgEx, Le().i32(-40).i32(-20))
             .record(EmrRestoreDc, Le().i32(-1))
             .rectangle(5, 5, 10, 10)
             .build(),
         7, 7, 47, 27},
        {"placeable, two units a pixel",
         Wmf({0, 0, 192, 96, 192}).rectangle(10, 10, 20, 20).build(), 7, 7, 15, 15},
        {"placeable, box not at the origin",
         Wmf({100, 200, 196, 248, 96}).rectangle(105, 205, 110, 210).build(), 7, 7, 40, 40},
        {"placeable, window set by its records",
         Wmf()
             .record(MetaSetWindowOrg, Le().i16(100).i16(100))
             .record(MetaSetWindowExt, Le().i16(24).i16(48))
             .rectangle(105, 105, 110, 110)
             .build(),
         15, 15, 7, 7},
        {"placeable, RestoreDC brings back the box",
         Wmf()
             .record(MetaSaveDc)
             .record(MetaSetWindowOrg, Le().i16(-20).i16(-40))
             .record(MetaRestoreDc, Le().i16(-1))
             .rectangle(5, 5, 10, 10)
             .build(),
         7, 7, 47, 27},
    };
    // In the placeable cases the box {left, top, right, bottom, units per inch} is mapped onto 96
    // x 48: 192 x 96 units at 192 per inch gives two units a pixel, so 10..20 becomes 5..10;
    // MetaSetWindowExt gives height 24 before width 48, half the picture each way, so 105..110
    // less the origin lands on 10..20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = load(c.file);
        ASSERT_EQ(picture.width(), 96);
        ASSERT_EQ(picture.height(), 48);
        EXPECT_TRUE(inked(picture.rendering(), c.inkX, c.inkY));
        EXPECT_FALSE(inked(picture.rendering(), c.blankX, c.blankY));
    }
}

// Each file selects a font 20 units high, negative as a character height, and writes "Hi" at (10,
// 10); the ink must fall inside 10..40 x 10..30, nowhere in rows 0 to 8 and nowhere from column 50
// on.
TEST(MetafileReader, TextIsDrawnAtItsReferencePoint) {
    // A 20-pixel font, the text's top left at (10, 10).
    const Le emfFont = Le().u32(1).i32(-20).i32(0).i32(0).i32(0).i32(400).u32(0).u32(0).zeros(64);
    // Both placeable cases start from a copy of this builder, which already holds the font
    // selected in slot 0.
    const Wmf wmfInFont = Wmf()
                              .record(MetaCreateFontIndirect, Le().i16(-20).zeros(44))
                              .record(MetaSelectObject, Le().u16(0));
    const std::pair<const char*, Bytes> cases[] = {
        {"EMR_EXTTEXTOUTW", Emf()
                                .record(EmrExtCreateFontIndirectW, emfFont)
                                .select(1)
                                .record(EmrExtTextOutW, emfTextOut(10, 10, u"Hi"))
                                .build()},
        {"META_TEXTOUT",
         Wmf(wmfInFont).record(MetaTextOut, Le().i16(2).u8('H').u8('i').i16(10).i16(10)).build()},
        {"META_EXTTEXTOUT",
         Wmf(wmfInFont)
             .record(MetaExtTextOut, Le().i16(10).i16(10).i16(2).u16(0).u8('H').u8('i'))
             .build()},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const QImage image = load(file).rendering();
        EXPECT_TRUE(inkedWithin(image, 10, 10, 40, 30));
        EXPECT_FALSE(inkedWithin(image, 0, 0, 96, 9));
        EXPECT_FALSE(inkedWithin(image, 50, 0, 96, 48));
    }
}

// Frames are in hundredths of a millimetre, so 2540 x 1270 is one inch by half an inch, 96 x 48 at
// 96 dpi; 216747 gives 8192 pixels and 216800 about 8194, past the limit. Bounds are inclusive
// pixel corners, so 10..29 gives 20 wide, 0..-1 gives nothing, and 0..8192 gives 8193 high.
TEST(MetafileReader, EnhancedSizeComesFromTheFrameOrElseTheBounds) {
    struct Case {
        const char* name;
        EmfHeader header;
        int width, height; // -1: refused as invalid
    };
    const Case cases[] = {
        {"frame at 96 dpi", {{0, 0, 0, 0}, {0, 0, 2540, 1270}}, 96, 48},
        {"frame away from the origin", {{0, 0, 0, 0}, {1000, 500, 3540, 1770}}, 96, 48},
        {"empty frame: bounds, inclusive", {{10, 10, 29, 19}, {0, 0, 0, 0}}, 20, 10},
        {"neither: an empty picture", {{0, 0, -1, -1}, {0, 0, 0, 0}}, 0, 0},
        {"frame 8192 pixels wide", {{0, 0, 0, 0}, {0, 0, 216747, 1270}}, 8192, 48},
        {"frame over 8192 pixels wide", {{0, 0, 0, 0}, {0, 0, 216800, 1270}}, -1, -1},
        {"bounds over 8192 pixels high", {{0, 0, 10, 8192}, {0, 0, 0, 0}}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Emf(c.header).build();
        // A negative width marks a header that must be refused with the invalid-metafile message.
        if (c.width < 0) {
            EXPECT_EQ(errorOf(file), messages::invalidMetafile());
            continue;
        }
        const Picture picture = load(file);
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(picture.height(), c.height);
    }
}

// Each case damages a valid file in one place. A placeable header is 22 bytes with its checksum in
// bytes 20 and 21, followed by the 18-byte metafile header, so cuts at 21 and 39 end inside those,
// and byte 22 is that header's first word. In the enhanced file, offset 4 holds the header
// record's size and offset 40 its signature.
TEST(MetafileReader, RefusesFilesThatAreNeitherKind) {
    const Bytes wmf = Wmf().rectangle(1, 1, 5, 5).build();
    const Bytes emf = Emf().rectangle(1, 1, 5, 5).build();
    const std::string readError = messages::streamReadError();
    const std::string invalid = messages::invalidMetafile();

    Bytes wrongChecksum = wmf;
    wrongChecksum[20] ^= 1;
    Bytes wrongKey = wmf;
    put32(wrongKey, 0, 0x9AC6CDD8);
    Bytes notAMetafileInside = wmf;
    put16(notAMetafileInside, 22, 7);
    Bytes noSignature = emf;
    put32(noSignature, 40, 0x464D4521);
    EmfHeader shortHeader;
    shortHeader.headerSize = 84;
    Bytes headerPastTheEnd = emf;
    put32(headerPastTheEnd, 4, 4096);

    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"empty file", {}, readError},
        {"shorter than a placeable header", cut(wmf, 21), readError},
        {"placeable header without the metafile's own", cut(wmf, 39), readError},
        {"placeable, wrong checksum", wrongChecksum, invalid},
        {"placeable, wrong key", sealPlaceableHeader(wrongKey), invalid},
        {"plain Windows metafile", Wmf().rectangle(1, 1, 5, 5).buildPlain(), invalid},
        {"placeable, no units per inch", Wmf({0, 0, 96, 48, 0}).build(), invalid},
        {"placeable, box too large", Wmf({0, 0, 30000, 48, 96}).build(), invalid},
        {"placeable header over something else", notAMetafileInside, invalid},
        {"enhanced, cut inside its header", cut(emf, 60), readError},
        {"enhanced, header record too short", Emf(shortHeader).build(), invalid},
        {"enhanced, header record past the end", headerPastTheEnd, readError},
        {"enhanced type without the signature", noSignature, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.file), c.message);
    }
}

// The kind is chosen by the name, the format by the content.
TEST(MetafileReader, ContentDecidesTheFormatWhateverTheExtension) {
    // The temporary folder gives each name a real path, since loadPictureFile reads from disk.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::pair<const char*, Bytes> cases[] = {
        {"enhanced.wmf", Emf().rectangle(5, 5, 10, 10).build()},
        {"placeable.emf", Wmf().rectangle(5, 5, 10, 10).build()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string file = folder.filePath(name).toStdString();
        test::writeFile(file, bytes);

        // Both names must give a Metafile picture of 96 x 48 with ink at (7, 7), whichever format
        // the extension names.
        const Picture picture = loadPictureFile(file);
        EXPECT_EQ(picture.kind(), Picture::Kind::Metafile);
        EXPECT_EQ(picture.width(), 96);
        EXPECT_EQ(picture.height(), 48);
        EXPECT_TRUE(inked(picture.rendering(), 7, 7));
    }
}

// A broken record before a rectangle at (60, 10)..(80, 30): records too short for what
// they claim are skipped, records with no length or running past the end stop the drawing.
TEST(MetafileReader, BrokenRecordsAreSkippedOrEndTheDrawing) {
    // The rectangle uses the default brush, so white at its centre means drawing went on past the
    // broken record and transparent means it stopped there.
    const QColor drawn = Qt::white; // the default brush
    const QColor stopped = Qt::transparent;
    // Sixteen zero bytes fill the bounding rectangle that precedes the counts in the enhanced poly
    // records.
    const Le emfBounds = Le().zeros(16);
    // EMR_EXTTEXTOUTW with one field overwritten: 36 the character count, 40 the string's
    // offset (counted from the parameters here, from the record's start in the file).
    const auto emfTextWith = [](std::size_t offset, std::uint32_t value) {
        Le text = emfTextOut(0, 0, u"abc");
        put32(text.bytes, offset, value);
        return text;
    };
    struct Case {
        const char* name;
        std::variant<Emf, Wmf> before; // the file up to the rectangle
        QColor atRectangle;
    };
    // The enhanced polypolygon case claims two shapes of 2 and 5 points, 7 in all, yet carries 3;
    // the placeable one claims 3 and 400. Such records must be passed over while the rectangle
    // after them still draws.
    const Case cases[] = {
        {"enhanced, record of length 0", Emf().raw(Le().u32(EmrLineTo).u32(0)), stopped},
        {"enhanced, length not a multiple of 4",
         Emf().raw(Le().u32(EmrLineTo).u32(18).u32(0).u32(0).u16(0)), stopped},
        {"enhanced, record running past the end", Emf().raw(Le().u32(EmrLineTo).u32(1 << 20)),
         stopped},
        {"enhanced, point count past the record",
         Emf().record(EmrPolyline16, Le(emfBounds).u32(0x40000000).points16({{0, 0}, {90, 40}})),
         drawn},
        {"enhanced, 32-bit point count past the record",
         Emf().record(EmrPolygon, Le(emfBounds).u32(0xFFFFFFFF).i32(0).i32(0)), drawn},
        {"enhanced, shapes needing more points than given",
         Emf().record(EmrPolyPolygon16,
                      Le(emfBounds).u32(2).u32(3).u32(2).u32(5).points16({{0, 0}, {9, 9}, {0, 9}})),
         drawn},
        {"enhanced, shape count past the record",
         Emf().record(EmrPolyPolygon16, Le(emfBounds).u32(0xFFFFFFFF).u32(0)), drawn},
        {"enhanced, text string past the record",
         Emf().record(EmrExtTextOutW, emfTextWith(40, 0x7FFFFFF0)), drawn},
        {"enhanced, text length past the record",
         Emf().record(EmrExtTextOutW, emfTextWith(36, 0x80000000)), drawn},
        {"enhanced, move without its point", Emf().record(EmrMoveToEx), drawn},
        {"enhanced, pen too short to create, then selected",
         Emf().record(EmrCreatePen, Le().u32(1).u32(5)).select(1), drawn},
        {"enhanced, object never created", Emf().select(77).select(0x80000063), drawn},
        {"placeable, record of length 0", Wmf().raw(Le().u32(0).u16(MetaLineTo)), stopped},
        {"placeable, record shorter than its own head", Wmf().raw(Le().u32(2).u16(MetaLineTo)),
         stopped},
        {"placeable, record running past the end", Wmf().raw(Le().u32(1 << 20).u16(MetaLineTo)),
         stopped},
        {"placeable, point count past the record",
         Wmf().record(MetaPolyline, Le().i16(1000).points16({{0, 0}, {90, 40}})), drawn},
        {"placeable, negative point count", Wmf().record(MetaPolygon, Le().i16(-5)), drawn},
        {"placeable, polygon counts past the record",
         Wmf().record(MetaPolyPolygon,
                      Le().u16(2).u16(3).u16(400).points16({{0, 0}, {9, 9}, {0, 9}})),
         drawn},
        {"placeable, text length past the record",
         Wmf().record(MetaTextOut, Le().i16(3000).u8('a').u8('b')), drawn},
        {"placeable, clipped text without room for its rectangle",
         Wmf().record(MetaExtTextOut, Le().i16(0).i16(0).i16(4).u16(4).u16(0)), drawn},
        // The short pen still takes slot 0, so the black brush is in slot 1.
        {"placeable, pen too short to read still takes its slot",
         Wmf()
             .record(MetaCreatePenIndirect)
             .record(MetaCreateBrushIndirect, Le().u16(0).u32(0).u16(0))
             .record(MetaSelectObject, Le().u16(1)),
         Qt::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda takes the builder by value, so appending the rectangle leaves the case's own
        // builder as it was.
        const Bytes file = std::visit(
            [](auto builder) { return builder.rectangle(60, 10, 80, 30).build(); }, c.before);
        const Picture picture = load(file);
        ASSERT_EQ(picture.width(), 96);
        // (70, 20) is the centre of the rectangle 60..80 x 10..30.
        EXPECT_EQ(picture.rendering().pixelColor(70, 20).rgba(), c.atRectangle.rgba());
    }
}

// Every prefix of a file that uses each record we play: it fails with a message, or loads
// at its full size, drawing what its whole records hold.
TEST(MetafileReader, EveryPrefixFailsCleanlyOrLoads) {
    // Every record type these tests play appears here, ending with the black rectangle, so the
    // cuts below fall inside each kind of record.
    const Bytes emf =
        Emf()
            .record(EmrCreatePen, Le().u32(1).u32(0x10000).i32(3).i32(0).u32(0x0000FF))
            .select(1)
            .record(EmrCreateBrushIndirect, Le().u32(2).u32(2).u32(0x00FF00).u32(4))
            .select(2)
            .record(EmrMoveToEx, Le().i32(1).i32(1))
            .record(EmrLineTo, Le().i32(50).i32(30))
            .record(EmrPolygon16, emfPoly16({{50, 20}, {90, 20}, {70, 45}}))
            .record(EmrPolyPolygon16,
                    Le().i32(0).i32(0).i32(0).i32(0).u32(2).u32(6).u32(3).u32(3).points16(
                        {{0, 0}, {9, 0}, {0, 9}, {20, 20}, {29, 20}, {20, 29}}))
            .record(EmrEllipse, Le().i32(34).i32(34).i32(46).i32(46))
            .record(EmrExtTextOutW, emfTextOut(5, 5, u"Nuvarel"))
            .select(StockBlackBrush)
            .rectangle(10, 10, 30, 30)
            .build();
    const Bytes wmf =
        Wmf()
            .record(MetaCreatePenIndirect, Le().u16(1).i16(2).i16(0).u32(0x0000FF))
            .record(MetaSelectObject, Le().u16(0))
            .record(MetaMoveTo, Le().i16(1).i16(1))
            .record(MetaLineTo, Le().i16(30).i16(50))
            .record(MetaPolyline, wmfPoints({{5, 40}, {30, 40}, {30, 10}}))
            .record(MetaPolyPolygon, Le().u16(1).u16(3).points16({{0, 0}, {9, 0}, {0, 9}}))
            .record(MetaTextOut, Le().i16(3).u8('a').u8('b').u8('c').u8(0).i16(5).i16(5))
            .rectangle(10, 10, 30, 30)
            .build();
    // What each prefix length gives: an enhanced metafile cut before its signature is no
    // longer recognised as one.
    const std::string readError = messages::streamReadError();
    const std::string invalid = messages::invalidMetafile();
    // Under 22 bytes is a read error; from 22 until the signature ends at 44 the bytes are not
    // taken as an enhanced metafile; until the 88-byte header is whole they fail to read; longer
    // prefixes load. A length of 30, for example, must give the invalid message.
    const auto emfOutcome = [&](std::size_t length) {
        return length < 22 ? readError : length < 44 ? invalid : length < 88 ? readError : "";
    };
    // The placeable file needs its 22-byte placeable header and the 18-byte header after it, 40
    // bytes in all, before it loads.
    const auto wmfOutcome = [&](std::size_t length) { return length < 40 ? readError : ""; };
    const std::tuple<const char*, Bytes, std::function<std::string(std::size_t)>> cases[] = {
        {"enhanced", emf, emfOutcome}, {"placeable", wmf, wmfOutcome}};
    for (const auto& [name, file, outcome] : cases) {
        for (std::size_t length = 0; length <= file.size(); ++length) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const Bytes prefix = cut(file, length);
            // An empty message means this length must load.
            if (const std::string message = outcome(length); !message.empty()) {
                EXPECT_EQ(errorOf(prefix), message);
                continue;
            }
            // A loading prefix still holds its whole header, so its size is the full 96 x 48 even
            // when records are cut off.
            const Picture picture = load(prefix);
            EXPECT_EQ(picture.width(), 96);
            EXPECT_EQ(picture.height(), 48);
        }
    }
}

// A file that paints over and over is cut short once it has painted the picture's area
// 256 times; ordinary overdraw is not.
TEST(MetafileReader, EndlessOverdrawIsCutShort) {
    // Each full rectangle paints the 96 x 48 area once, so 100 stay under the limit of 256 and the
    // red rectangle after them is drawn, while 400 pass it and drawing stops before the red one.
    for (const auto& [rectangles, lastDrawn] : {std::pair{100, true}, std::pair{400, false}}) {
        SCOPED_TRACE(rectangles);
        Emf emf;
        emf.select(StockBlackBrush);
        for (int i = 0; i < rectangles; ++i)
            emf.rectangle(0, 0, 96, 48);
        emf.record(EmrCreateBrushIndirect, Le().u32(1).u32(0).u32(0x0000FF).u32(0))
            .select(1)
            .rectangle(60, 10, 80, 30);
        const QImage image = load(emf.build()).rendering();
        // (5, 5) lies under the first full rectangles in both cases, so it reads black either way.
        EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(70, 20) == QColor(Qt::red), lastDrawn);
    }
}

} // namespace
} // namespace nuvarel
