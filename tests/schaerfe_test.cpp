/*
 * Tests the Schaerfe brightest-pixel search on bitmaps shown in a Surface. Each test wraps a
 * bitmap in a Surface of a chosen control size and runs FindBrightest over a search area. It then
 * reads MaxValue, MaxX and MaxY, the result the object keeps between searches. The cases cover
 * these points: a tie goes to the first pixel in column order; only a strictly brighter pixel
 * replaces a stored result; points outside the bitmap read as 255; results match a
 * one-pixel-at-a-time ColumnWalk in every pixel format; and an icon picture is refused with an
 * ImageError.
 */
#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/ImageError.h"
#include "imaging/core/Surface.h"

#include "support/ColumnWalk.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using nuvarel::Bitmap;
using nuvarel::Picture;
using nuvarel::Surface;
using nuvarel::test::ColumnWalk;

// Moves the bitmap into a Picture on a Surface whose control size need not match the bitmap's.
Surface surfaceWith(Bitmap bitmap, int controlWidth, int controlHeight) {
    Surface s(controlWidth, controlHeight);
    s.setPicture(Picture::fromBitmap(std::move(bitmap)));
    return s;
}

// Listed pixels get red level v with green and blue 0, and the tests expect the search to report
// v. For 8 bits, palette entry i is grey level i. Unlisted pixels must read black, as the
// all-black search expects.
Bitmap grey(int width, int height, std::initializer_list<std::tuple<int, int, int>> pixels,
            int bitCount = 24) {
    std::vector<nuvarel::ColorValue> palette;
    if (bitCount == 8)
        for (int i = 0; i < 256; ++i)
            palette.push_back(nuvarel::rgb(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
    Bitmap b(width, height, bitCount, nuvarel::RowOrder::BottomUp, palette);
    for (auto [x, y, v] : pixels)
        b.setPixel(x, y, nuvarel::rgb(std::uint8_t(v), 0, 0));
    return b;
}

// A search that stored nothing reports (0, 0, 0), the same as a fresh object.
void expectResult(const Schaerfe& s, int value, int x, int y) {
    EXPECT_EQ(s.MaxValue(), value);
    EXPECT_EQ(s.MaxX(), x);
    EXPECT_EQ(s.MaxY(), y);
}

TEST(Schaerfe, TiesGoToTheFirstPixelInColumnOrder) {
    struct Case {
        int x1, y1, x2, y2, wantX, wantY;
    } cases[] = {{5, 9, 5, 3, 5, 3}, {4, 9, 5, 3, 4, 9}, {5, 3, 4, 9, 4, 9}};
    // Case one has both pixels in column 5, so the smaller y, 3, wins. In cases two and three,
    // column 4 comes before column 5 whatever the rows or the order in which the pixels were set.
    for (const Case& c : cases) {
        Surface s = surfaceWith(grey(12, 12, {{c.x1, c.y1, 77}, {c.x2, c.y2, 77}}), 12, 12);
        Schaerfe search;
        search.FindBrightest(12, 12, s);
        expectResult(search, 77, c.wantX, c.wantY);
    }
}

// One object across four searches acts as a running maximum: it starts at 0 and changes only when
// a later search finds a strictly greater value.
TEST(Schaerfe, KeepsItsResultAcrossSearchesAndMovesOnlyOnABrighterPixel) {
    Schaerfe search;
    Surface black = surfaceWith(grey(8, 8, {}), 8, 8);
    search.FindBrightest(8, 8, black); // nothing above 0: nothing stored
    expectResult(search, 0, 0, 0);

    Surface bright = surfaceWith(grey(8, 8, {{6, 2, 200}}), 8, 8);
    search.FindBrightest(8, 8, bright);
    expectResult(search, 200, 6, 2);

    Surface darker = surfaceWith(grey(3, 3, {{1, 1, 150}}), 3, 3);
    search.FindBrightest(3, 3, darker); // reported again, though outside this picture
    expectResult(search, 200, 6, 2);

    Surface equal = surfaceWith(grey(8, 8, {{1, 1, 200}}), 8, 8);
    search.FindBrightest(8, 8, equal); // not strictly brighter
    expectResult(search, 200, 6, 2);
}

TEST(Schaerfe, PointsOutsideTheBitmapReadAsSaturated) {
    // The empty bitmap of a cancelled first "Open Bitmap" in its 553 x 731 control: only
    // (0, 0) answers, black, so the first saturated point is (0, 1).
    Surface empty = surfaceWith(Bitmap(), 553, 731);
    Schaerfe search;
    search.FindBrightest(553, 731, empty);
    expectResult(search, 255, 0, 1);

    // Column 0 is walked first. Its row 4 is the first point outside the 10 x 4 bitmap and reads
    // 255, so (0, 4) beats the 90 at (2, 2).
    Surface shortPicture = surfaceWith(grey(10, 4, {{2, 2, 90}}), 10, 4);
    Schaerfe below;
    below.FindBrightest(10, 6, shortPicture); // rows 4 and 5 lie outside
    expectResult(below, 255, 0, 4);

    // Columns 0 to 3 hold nothing above 90, so the first point of column 4, the first column past
    // the bitmap, wins with 255.
    Surface narrowPicture = surfaceWith(grey(4, 10, {{2, 2, 90}}), 4, 10);
    Schaerfe right;
    right.FindBrightest(6, 10, narrowPicture);
    expectResult(right, 255, 4, 0);

    // A zero width or a negative height searches nothing, and the fresh result stays (0, 0, 0).
    Schaerfe nothing;
    nothing.FindBrightest(0, 5, narrowPicture);
    nothing.FindBrightest(5, -1, narrowPicture);
    expectResult(nothing, 0, 0, 0);
}

// The fast search reads whole rows, by a different path for each pixel format, and stops
// early once a 255 stands in column 0; the walk reads one pixel at a time. Random pictures
// in every format, with few levels so that ties are everywhere, half of them with 255.
TEST(Schaerfe, MatchesTheColumnWalkOnRandomPictures) {
    struct Format {
        const char* name;
        int bitCount;
        int paletteSize; // entries, for 1, 4 and 8 bits
        nuvarel::ColorMasks masks;
    };
    const Format formats[] = {
        {"1-bit", 1, 2, {}},
        {"4-bit", 4, 16, {}},
        {"4-bit, short palette", 4, 10, {}}, // indices past it read black
        {"8-bit", 8, 256, {}},
        {"16-bit 5-5-5", 16, 0, nuvarel::Masks555},
        {"16-bit 5-6-5", 16, 0, nuvarel::Masks565},
        {"24-bit", 24, 0, {}},
        {"32-bit 8-8-8", 32, 0, nuvarel::Masks888},
        {"32-bit, other masks", 32, 0, {0xFF000000, 0x00FF0000, 0x0000FF00}},
    };
    // A fixed seed rebuilds the same pictures on every run, so a failure repeats.
    std::mt19937 random(42);
    for (const Format& format : formats) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(::testing::Message() << format.name << ", round " << round);
            // Odd rounds top out at 255 and even ones at 200, so only half the pictures can take
            // the early stop on a 255.
            const int top = round % 2 ? 255 : 200;
            const int levels[] = {0, top, top / 2, top / 4};
            // Only the first 1 to 4 levels are used; for example, levelCount 2 gives just 0 and
            // top.
            const int levelCount = 1 + int(random() % 4);
            const int w = 1 + int(random() % 40), h = 1 + int(random() % 40);
            std::vector<nuvarel::ColorValue> palette;
            // Entry i gets red levels[i % levelCount] and a random green, so many indices share a
            // red level.
            for (int i = 0; i < format.paletteSize; ++i)
                palette.push_back(
                    nuvarel::rgb(std::uint8_t(levels[i % levelCount]), std::uint8_t(random()), 0));
            // Rounds where round % 3 is 0 are top-down, and the other two in three are bottom-up.
            const auto order = round % 3 ? nuvarel::RowOrder::BottomUp : nuvarel::RowOrder::TopDown;
            Bitmap b(w, h, format.bitCount, order, palette, format.masks);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Palette formats get a raw random index below 2^bitCount, which can pass the
                    // 10-entry palette. Direct formats get a chosen red with random green and
                    // blue.
                    if (format.bitCount <= 8)
                        b.putRaw(x, y, std::uint32_t(random() % (1u << format.bitCount)));
                    else
                        b.setPixel(x, y,
                                   nuvarel::rgb(std::uint8_t(levels[random() % levelCount]),
                                                std::uint8_t(random()), std::uint8_t(random())));
                }
            // Sometimes a control larger than the bitmap, sometimes a smaller search area.
            const int areaW = w + int(random() % 3) - 1, areaH = h + int(random() % 3) - 1;
            // The control matches the bitmap. areaW and areaH run from one less to one more than
            // the bitmap, so some searches take in a column or row beyond it.
            Surface fast = surfaceWith(std::move(b), w, h);
            Schaerfe search;
            ColumnWalk reference;
            // A second pass over the same picture must still agree.
            for (int repeat = 0; repeat < 2; ++repeat) {
                search.FindBrightest(areaW, areaH, fast);
                reference.run(areaW, areaH, fast);
                ASSERT_EQ(search.MaxValue(), reference.value);
                ASSERT_EQ(search.MaxX(), reference.x);
                ASSERT_EQ(search.MaxY(), reference.y);
            }
        }
    }
}

// An icon holds no bitmap, so FindBrightest must throw an ImageError with that message, and the
// result must stay at the fresh (0, 0, 0).
TEST(Schaerfe, RefusesAnIconAndKeepsItsResult) {
    Surface icon(16, 16);
    QImage look(16, 16, QImage::Format_ARGB32);
    icon.setPicture(Picture::icon(look));
    Schaerfe search;
    try {
        search.FindBrightest(16, 16, icon);
        FAIL() << "an icon has no pixels to read";
    } catch (const nuvarel::ImageError& e) {
        EXPECT_STREQ(e.what(), "Bild kann nur geändert werden, wenn es ein Bitmap enthält");
    }
    expectResult(search, 0, 0, 0);
}

} // namespace
