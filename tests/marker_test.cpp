/*
 * Tests drawMarker by painting on a white Bitmap through a Canvas and turning the result into text
 * with pixelart::draw, red as 'R' and white as '.', so whole pictures compare as strings against
 * the Marker pattern placed with its top left at the scan point minus Reach. markerAt does the
 * painting and the conversion for most tests and leaves the bitmap changed, so single pixels can
 * be read afterwards. The cases cover a scan point well inside, near or past an edge, at the ends
 * of the int range, an empty bitmap, the same path drawn with a one-pixel pen, and paletted
 * pictures.
 */
#include "PixelArt.h"
#include "imaging/draw/Canvas.h"
#include "imaging/draw/Marker.h"

#include <climits>
#include <gtest/gtest.h>
#include <set>
#include <utility>

namespace {

using nuvarel::Bitmap;
using nuvarel::Canvas;
using nuvarel::clRed;
using nuvarel::clWhite;

// The GDI's red 3-pixel marker, from 11 pixels left of and above the scan point to 11
// right of and below it; the scan point is the middle character.
const std::vector<std::string> Marker = {
    ".RRRRRRRRRRRRRRRRRRRRR.", //
    "RRRRRRRRRRRRRRRRRRRRRRR", //
    "RRRRRRRRRRRRRRRRRRRRRRR", //
    "RRRRRRR..........RRRRRR", //
    "RRRRRRRR........RRRRRRR", //
    "RRRRRRRRR......RRRRRRRR", //
    "RRR.RRRRRR....RRRRRRRRR", //
    "RRR..RRRRRR..RRRRRR.RRR", //
    "RRR...RRRRRRRRRRRR..RRR", //
    "RRR....RRRRRRRRRR...RRR", //
    "RRR.....RRRRRRRR....RRR", //
    "RRR......RRRRRR.....RRR", //
    "RRR.....RRRRRRRR....RRR", //
    "RRR....RRRRRRRRRR...RRR", //
    "RRR...RRRRRRRRRRRR..RRR", //
    "RRR..RRRRRR..RRRRRR.RRR", //
    "RRR.RRRRRR....RRRRRRRRR", //
    "RRRRRRRRR......RRRRRRRR", //
    "RRRRRRRR........RRRRRRR", //
    "RRRRRRR..........RRRRRR", //
    "RRRRRRRRRRRRRRRRRRRRRRR", //
    "RRRRRRRRRRRRRRRRRRRRRRR", //
    ".RRRRRRRRRRRRRRRRRRRRR.", //
};
// The pattern is 23 wide and high, so Reach = (23 - 1) / 2 = 11 and its top left lies 11 left of
// and above the scan point.
constexpr int Reach = 11;

// pixelart::draw writes each pixel as the character its colour maps to here; the paletted test
// passes its own map instead.
const std::map<nuvarel::ColorValue, char> RedOnWhite = {{clRed, 'R'}, {clWhite, '.'}};

// A white 24-bit picture.
Bitmap whitePicture(int width, int height) {
    Bitmap bitmap(width, height, 24);
    bitmap.fill(clWhite);
    return bitmap;
}

// Paints through a Canvas made for this call, then renders the whole bitmap, so anything already
// on it shows in the result too.
std::string markerAt(Bitmap& bitmap, int x, int y) {
    Canvas canvas(bitmap);
    nuvarel::drawMarker(canvas, x, y);
    return pixelart::draw(bitmap, RedOnWhite);
}

// Checks the pattern itself, so the other tests compare against a known shape: 404 red characters
// and bare top-left and bottom-right corners.
TEST(MarkerTest, ThePatternHas404PixelsAndBareCorners) {
    const std::string art = pixelart::join(Marker);
    EXPECT_EQ(pixelart::count(art, 'R'), 404);
    EXPECT_EQ(Marker.front().front(), '.');
    EXPECT_EQ(Marker.back().back(), '.');
}

TEST(MarkerTest, FarFromTheEdgesPaintsExactlyThePattern) {
    Bitmap bitmap = whitePicture(41, 37);
    const std::string painted = markerAt(bitmap, 20, 17);
    // With Reach 11 the pattern's top left is at (9, 6), wholly inside the 41 x 37 picture.
    EXPECT_EQ(painted, pixelart::place(Marker, 41, 37, 20 - Reach, 17 - Reach));
    EXPECT_EQ(pixelart::count(painted, 'R'), 404);
    // The scan point and the timer's second sample point are pure red, intensity 255.
    EXPECT_EQ(bitmap.pixel(20, 17), clRed);
    EXPECT_EQ(bitmap.pixel(28, 25), clRed);
}

TEST(MarkerTest, NearAnEdgeIsThePatternCutOff) {
    const int width = 40, height = 30;
    struct Case {
        int x, y;
    };
    // With a 40 x 30 picture and Reach 11, x = -11 leaves only the pattern's last column, on
    // column 0, and x = 50 only its first, on column 39, while -12 and 51 leave nothing; the y
    // values -11, 40, -12 and 41 do the same for rows.
    const Case cases[] = {
        {0, 0},  {39, 29}, {39, 0},  {0, 29},  {39, 15}, {20, 29}, {0, 15},  {20, 0},
        {3, 27}, {36, 2},  {10, 10}, {-5, 12}, {45, 12}, {20, -8}, {20, 37}, {-11, 5},
        {50, 5}, {5, -11}, {5, 40},  {-12, 5}, {51, 5},  {5, -12}, {5, 41},  {-12, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scan point " << c.x << "," << c.y);
        Bitmap bitmap = whitePicture(width, height);
        EXPECT_EQ(markerAt(bitmap, c.x, c.y),
                  pixelart::place(Marker, width, height, c.x - Reach, c.y - Reach));
    }
}

TEST(MarkerTest, AtTheOriginOnlyTheLowerRightQuarterShows) {
    Bitmap bitmap = whitePicture(30, 30);
    const std::string painted = markerAt(bitmap, 0, 0);
    std::vector<std::string> quarter;
    // Rows and columns from Reach to 22, the scan point's own row and column included, give the 12
    // x 12 quarter expected at the origin.
    for (int r = Reach; r < int(Marker.size()); ++r)
        quarter.push_back(Marker[r].substr(Reach));
    EXPECT_EQ(painted, pixelart::place(quarter, 30, 30, 0, 0));
    EXPECT_EQ(bitmap.pixel(0, 0), clRed);
    EXPECT_EQ(bitmap.pixel(8, 8), clRed);
}

TEST(MarkerTest, AScanPointAtTheEndsOfTheIntRangePaintsNothing) {
    // Each case puts x or y where adding or subtracting Reach leaves the int range, as INT_MAX -
    // 10 + 11 would; the test expects no red at all.
    const int cases[][2] = {
        {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, 5},      {5, INT_MAX},
        {INT_MIN, 5},       {5, INT_MIN},       {INT_MAX - 10, 5}, {INT_MIN + 10, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scan point " << c[0] << "," << c[1]);
        Bitmap bitmap = whitePicture(20, 20);
        EXPECT_EQ(pixelart::count(markerAt(bitmap, c[0], c[1]), 'R'), 0);
    }
}

// The test expects the bitmap to stay empty and its pixel reads to give clBlack at (0, 0) and
// InvalidColor at (1, 0).
TEST(MarkerTest, AnEmptyBitmapKeepsNoTrace) {
    Bitmap empty;
    Canvas canvas(empty);
    nuvarel::drawMarker(canvas, 0, 0);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.pixel(0, 0), nuvarel::clBlack);
    EXPECT_EQ(empty.pixel(1, 0), nuvarel::InvalidColor);
}

TEST(MarkerTest, TheSamePathWithAOnePixelPenPaints117Pixels) {
    const int x = 15, y = 14;
    Bitmap bitmap = whitePicture(31, 29);
    Canvas canvas(bitmap);
    canvas.setPenColor(clRed);
    canvas.setPenWidth(1);
    canvas.moveTo(x - 10, y - 10);
    canvas.lineTo(x + 10, y - 10);
    canvas.lineTo(x + 10, y + 10);
    canvas.lineTo(x - 10, y + 10);
    canvas.lineTo(x - 10, y - 10);
    canvas.lineTo(x + 10, y + 10);
    canvas.moveTo(x + 10, y - 10);
    canvas.lineTo(x - 10, y + 10);

    // The GDI paints the box x - 10 .. x + 10, y - 10 .. y + 10 with its four corners, and the
    // diagonals (x - 10, y - 10) .. (x + 9, y + 9) and (x + 10, y - 10) .. (x - 9, y + 9).
    std::set<std::pair<int, int>> expected;
    for (int i = -10; i <= 10; ++i) {
        expected.insert({x + i, y - 10});
        expected.insert({x + i, y + 10});
        expected.insert({x - 10, y + i});
        expected.insert({x + 10, y + i});
    }
    for (int i = 0; i < 20; ++i) {
        expected.insert({x - 10 + i, y - 10 + i});
        expected.insert({x + 10 - i, y - 10 + i});
    }
    // 80 box pixels (4 x 21 less the 4 shared corners) plus 40 diagonal ones, less the centre both
    // diagonals reach at i = 10 and the two top corners already on the box: 80 + 40 - 3 = 117.
    ASSERT_EQ(expected.size(), 117u);
    std::vector<std::string> art(29, std::string(31, '.'));
    for (const auto& [px, py] : expected)
        art[py][px] = 'R';
    EXPECT_EQ(pixelart::draw(bitmap, RedOnWhite), pixelart::join(art));
}

TEST(MarkerTest, PicturesOfFewColoursStoreTheNearestColour) {
    std::vector<nuvarel::ColorValue> greys;
    // 17 * i gives 16 evenly spaced greys, 0, 17, ..., 255, so greys[15] is white and greys[5] is
    // rgb(85, 85, 85).
    for (int i = 0; i < 16; ++i)
        greys.push_back(
            nuvarel::rgb(std::uint8_t(17 * i), std::uint8_t(17 * i), std::uint8_t(17 * i)));
    struct Case {
        const char* name;
        int bitCount;
        std::vector<nuvarel::ColorValue> palette;
        nuvarel::ColorValue background;
        nuvarel::ColorValue ink;
    };
    // None of these palettes holds red, so the test expects the dark grey rgb(85, 85, 85) in the
    // grey ones and black in the two-colour one wherever the pattern is red.
    const Case cases[] = {
        {"8-bit greys", 8, greys, greys[15], nuvarel::rgb(85, 85, 85)},
        {"4-bit greys", 4, greys, greys[15], nuvarel::rgb(85, 85, 85)},
        {"black and white", 1, {nuvarel::clBlack, clWhite}, clWhite, nuvarel::clBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap(40, 40, c.bitCount, nuvarel::RowOrder::BottomUp, c.palette);
        bitmap.fill(c.background);
        Canvas canvas(bitmap);
        nuvarel::drawMarker(canvas, 20, 20);
        EXPECT_EQ(pixelart::draw(bitmap, {{c.ink, 'R'}, {c.background, '.'}}),
                  pixelart::place(Marker, 40, 40, 20 - Reach, 20 - Reach));
        EXPECT_EQ(bitmap.pixel(20, 20), c.ink);
    }
}

} // namespace
