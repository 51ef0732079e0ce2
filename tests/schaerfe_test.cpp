#include "analysis/mSchaerfe_klasse.h"
#include "imaging/core/ImageError.h"
#include "imaging/core/Surface.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using nuvarel::Bitmap;
using nuvarel::Picture;
using nuvarel::Surface;

// The search as the walk defines it: column by column, one pixel read at a time, moving
// only on a strictly brighter pixel.
struct ReferenceSearch {
    int value = 0, x = 0, y = 0;
    void run(int width, int height, Surface& image) {
        for (int cx = 0; cx < width; ++cx)
            for (int cy = 0; cy < height; ++cy) {
                const int v = image.readIntensity(cx, cy);
                if (v > value) {
                    value = v;
                    x = cx;
                    y = cy;
                }
            }
    }
};

Surface surfaceWith(Bitmap bitmap, int controlWidth, int controlHeight) {
    Surface s(controlWidth, controlHeight);
    s.setPicture(Picture::fromBitmap(std::move(bitmap)));
    return s;
}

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

void expectResult(const Schaerfe& s, int value, int x, int y) {
    EXPECT_EQ(s.MaxValue(), value);
    EXPECT_EQ(s.MaxX(), x);
    EXPECT_EQ(s.MaxY(), y);
}

TEST(Schaerfe, TiesGoToTheFirstPixelInColumnOrder) {
    struct Case {
        int x1, y1, x2, y2, wantX, wantY;
    } cases[] = {{5, 9, 5, 3, 5, 3}, {4, 9, 5, 3, 4, 9}, {5, 3, 4, 9, 4, 9}};
    for (const Case& c : cases) {
        Surface s = surfaceWith(grey(12, 12, {{c.x1, c.y1, 77}, {c.x2, c.y2, 77}}), 12, 12);
        Schaerfe search;
        search.FindBrightest(12, 12, s);
        expectResult(search, 77, c.wantX, c.wantY);
    }
}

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

    Surface shortPicture = surfaceWith(grey(10, 4, {{2, 2, 90}}), 10, 4);
    Schaerfe below;
    below.FindBrightest(10, 6, shortPicture); // rows 4 and 5 lie outside
    expectResult(below, 255, 0, 4);

    Surface narrowPicture = surfaceWith(grey(4, 10, {{2, 2, 90}}), 4, 10);
    Schaerfe right;
    right.FindBrightest(6, 10, narrowPicture);
    expectResult(right, 255, 4, 0);

    Schaerfe nothing;
    nothing.FindBrightest(0, 5, narrowPicture);
    nothing.FindBrightest(5, -1, narrowPicture);
    expectResult(nothing, 0, 0, 0);
}

TEST(Schaerfe, MatchesTheColumnWalkOnRandomPictures) {
    std::mt19937 random(42);
    for (int round = 0; round < 60; ++round) {
        const int bitCount = round % 3 == 0 ? 8 : (round % 3 == 1 ? 24 : 32);
        const int w = 1 + int(random() % 40), h = 1 + int(random() % 40);
        std::vector<nuvarel::ColorValue> palette;
        for (int i = 0; i < 256; ++i)
            palette.push_back(nuvarel::rgb(std::uint8_t(i), std::uint8_t(random()), 0));
        Bitmap b(w, h, bitCount, nuvarel::RowOrder::BottomUp,
                 bitCount == 8 ? palette : std::vector<nuvarel::ColorValue>{});
        // Few distinct levels, so ties are everywhere.
        const int levels = 1 + int(random() % 6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = int(random() % levels) * 40;
                b.setPixel(x, y,
                           bitCount == 8 ? palette[std::size_t(v)]
                                         : nuvarel::rgb(std::uint8_t(v), 9, 9));
            }
        // Sometimes a control larger than the bitmap, sometimes a smaller search area.
        const int areaW = w + int(random() % 3) - 1, areaH = h + int(random() % 3) - 1;
        Surface fast = surfaceWith(std::move(b), w, h);
        Schaerfe search;
        ReferenceSearch reference;
        for (int repeat = 0; repeat < 2; ++repeat) {
            search.FindBrightest(areaW, areaH, fast);
            reference.run(areaW, areaH, fast);
            ASSERT_EQ(search.MaxValue(), reference.value) << "round " << round;
            ASSERT_EQ(search.MaxX(), reference.x) << "round " << round;
            ASSERT_EQ(search.MaxY(), reference.y) << "round " << round;
        }
    }
}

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
