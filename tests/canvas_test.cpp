/*
 * Tests the Canvas that draws on a Bitmap: lines with a 1-pixel or wider pen, clipping at the
 * picture's edges and at the ends of the int range, rectangles, the pen state kept on the bitmap,
 * the change notice, and how a pen colour is stored in each pixel format. Most tests draw on a
 * white picture, turn it into text with pixelart::draw, one character per pixel and one line per
 * row, and compare that with rows joined by pixelart::join or built from a predicate by
 * expectedArt. The small helpers keep each case to its coordinates, and storedValue reads the raw
 * pixel memory so the encoding is checked apart from the bitmap's own pixel reader.
 */
#include "PixelArt.h"
#include "imaging/draw/Canvas.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using nuvarel::Bitmap;
using nuvarel::Canvas;
using nuvarel::clBlack;
using nuvarel::clBlue;
using nuvarel::clRed;
using nuvarel::clWhite;
using nuvarel::ColorValue;
using nuvarel::rgb;

// Character map for pixelart::draw in the red-pen tests: painted pixels show as 'R' and the white
// background as '.'.
const std::map<ColorValue, char> RedOnWhite = {{clRed, 'R'}, {clWhite, '.'}};

// The bit count defaults to 24. Filling with white first makes every pixel the canvas paints stand
// out against the background.
Bitmap whitePicture(int width, int height, int bitCount = 24) {
    Bitmap bitmap(width, height, bitCount);
    bitmap.fill(clWhite);
    return bitmap;
}

// One line with a red pen of the given width on a white picture.
std::string stroke(int width, int height, int penWidth, int x1, int y1, int x2, int y2) {
    Bitmap bitmap = whitePicture(width, height);
    Canvas canvas(bitmap);
    canvas.setPenColor(clRed);
    canvas.setPenWidth(penWidth);
    canvas.moveTo(x1, y1);
    canvas.lineTo(x2, y2);
    // The text has one line per row, each ending in a newline, so it compares directly with
    // pixelart::join or expectedArt output.
    return pixelart::draw(bitmap, RedOnWhite);
}

// A picture with 'R' wherever `painted` holds.
std::string expectedArt(int width, int height, const std::function<bool(int, int)>& painted) {
    std::string text;
    // Rows run top to bottom and x runs left to right within a row, each row ending in '\n', the
    // same layout pixelart::draw gives, as the black-pen test's expected string shows.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            text += painted(x, y) ? 'R' : '.';
        text += '\n';
    }
    return text;
}

// The 5-pixel plus of a 3-pixel pen's round end.
bool plus(int x, int y, int cx, int cy) {
    // A Manhattan distance of at most 1 from the centre: for (2, 2) that is (2, 1), (1, 2), (2,
    // 2), (3, 2) and (2, 3).
    return std::abs(x - cx) + std::abs(y - cy) <= 1;
}

// ---- 1-pixel pen

TEST(CanvasTest, ABarOfValueVPaintsExactlyVPixelsUpFromRow255) {
    // The bar runs from row 255 up to row 255 - v. Because a 1-pixel line leaves out its end, it
    // paints rows 256 - v through 255, which is exactly v pixels. With v = 0 it paints none, and
    // with v = 255 it paints rows 1 to 255.
    for (int v : {0, 1, 2, 128, 254, 255}) {
        SCOPED_TRACE(::testing::Message() << "v = " << v);
        Bitmap diagram = Bitmap::screenFormat(300, 256);
        diagram.fill(clWhite);
        Canvas canvas(diagram);
        canvas.setPenColor(clBlue);
        canvas.moveTo(150, 255);
        canvas.lineTo(150, 255 - v);
        EXPECT_EQ(pixelart::draw(diagram, {{clBlue, 'B'}, {clWhite, '.'}}), pixelart::join([&] {
                      std::vector<std::string> rows(256, std::string(300, '.'));
                      for (int y = 256 - v; y <= 255; ++y)
                          rows[y][150] = 'B';
                      return rows;
                  }()));
    }
}

// Columns 300 and -1 are one step past either side of the 300-pixel-wide diagram, so both bars
// must be clipped away entirely.
TEST(CanvasTest, ABarOneColumnBeyondTheDiagramIsClippedAway) {
    Bitmap diagram = Bitmap::screenFormat(300, 256);
    diagram.fill(clWhite);
    Canvas canvas(diagram);
    canvas.setPenColor(clBlue);
    for (int column : {300, -1}) {
        canvas.moveTo(column, 255);
        canvas.lineTo(column, 0);
    }
    // Only white has a character here, so counting '.' checks that all 76800 pixels are still
    // white.
    EXPECT_EQ(pixelart::count(pixelart::draw(diagram, {{clWhite, '.'}}), '.'), 300 * 256);
    canvas.moveTo(299, 255);
    canvas.lineTo(299, 0);
    // Column 299 is the last one inside the diagram. The bar from row 255 to row 0 leaves out row
    // 0, giving 255 blue pixels.
    EXPECT_EQ(pixelart::count(pixelart::draw(diagram, {{clBlue, 'B'}}), 'B'), 255);
}

// No moveTo is called, so the line starts from the fresh current position. The expected row shows
// that this is (0, 0), the pen is black and one pixel wide, and (5, 0) is left out.
TEST(CanvasTest, AFreshBitmapDrawsWithABlackOnePixelPen) {
    Bitmap bitmap = whitePicture(8, 2);
    Canvas canvas(bitmap);
    canvas.lineTo(5, 0);
    EXPECT_EQ(pixelart::draw(bitmap, {{clBlack, 'K'}, {clWhite, '.'}}), "KKKKK...\n........\n");
}

TEST(CanvasTest, OnePixelLinesFollowTheBresenhamStepsAndLeaveOutTheEnd) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        std::vector<std::string> art;
    };
    // A tie half-way between two rows (or columns) goes to the smaller coordinate, so a
    // line and its reverse differ only in their ends.
    const Case cases[] = {
        {"shallow", 0, 0, 6, 3, {"RR.....", "..RR...", "....RR.", "......."}},
        {"shallow reversed", 6, 3, 0, 0, {".R.....", "..RR...", "....RR.", "......R"}},
        {"steep", 0, 0, 1, 4, {"R..", "R..", "R..", ".R.", "..."}},
        {"steep reversed", 1, 4, 0, 0, {"...", "R..", "R..", ".R.", ".R."}},
        {"up and right", 0, 3, 6, 0, {".....R.", "...RR..", ".RR....", "R......"}},
        {"diagonal", 0, 0, 3, 3, {"R...", ".R..", "..R.", "...."}},
        {"one step", 2, 1, 3, 1, {"....", "..R.", "....", "...."}},
        {"no length", 2, 1, 2, 1, {"....", "....", "....", "...."}},
    };
    // Tracing "shallow" from (0, 0) to (6, 3): y is 0.5 at x = 1, so the tie goes to row 0. Then x
    // = 2 lands on row 1, x = 3 at 1.5 goes to row 1, x = 4 lands on row 2, and x = 5 at 2.5 goes
    // to row 2. The end x = 6 is not painted. Reversed, (6, 3) itself is painted and (0, 0) is
    // left out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The picture's size is taken from the expected art, so each case sets its own width and
        // height.
        const int width = int(c.art[0].size()), height = int(c.art.size());
        EXPECT_EQ(stroke(width, height, 1, c.x1, c.y1, c.x2, c.y2), pixelart::join(c.art));
        EXPECT_EQ(stroke(width, height, 0, c.x1, c.y1, c.x2, c.y2), pixelart::join(c.art))
            << "width 0 is the 1-pixel pen too";
    }
}

// ---- Wider pens

TEST(CanvasTest, AThreePixelStraightStrokeHasThreeRowsAndPlusShapedEnds) {
    // With a 3-pixel pen both ends are painted, unlike the 1-pixel line. From (3, 2) to (8, 2),
    // rows 1 to 3 cover x = 3 to 8, and the plus ends add (2, 2) and (9, 2).
    const std::vector<std::string> horizontal = {
        "............", //
        "...RRRRRR...", //
        "..RRRRRRRR..", //
        "...RRRRRR...", //
        "............", //
    };
    // The same stroke turned upright: from (3, 2) to (3, 5), columns 2 to 4 cover rows 2 to 5, and
    // the plus ends add (3, 1) and (3, 6).
    const std::vector<std::string> vertical = {
        "......", //
        "...R..", //
        "..RRR.", //
        "..RRR.", //
        "..RRR.", //
        "..RRR.", //
        "...R..", //
        "......", //
    };
    // A wide pen paints the plus even for a line with no length, whereas the 1-pixel pen paints
    // nothing.
    const std::vector<std::string> dot = {
        ".....", //
        "..R..", //
        ".RRR.", //
        "..R..", //
        ".....", //
    };
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        // A reference to the pictures declared above, which live as long as the cases do.
        const std::vector<std::string>& art;
    };
    const Case cases[] = {
        {"left to right", 3, 2, 8, 2, horizontal},
        {"right to left", 8, 2, 3, 2, horizontal},
        {"downwards", 3, 2, 3, 5, vertical},
        {"upwards", 3, 5, 3, 2, vertical},
        {"a point", 2, 2, 2, 2, dot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stroke(int(c.art[0].size()), int(c.art.size()), 3, c.x1, c.y1, c.x2, c.y2),
                  pixelart::join(c.art));
    }
}

TEST(CanvasTest, AThreePixel45DegreeStrokeIsSixPixelsWideInEveryRow) {
    // The GDI: from (10, 10) to (30, 30) row y covers x = y - 2 .. y + 3, kept within the
    // segment's bounding box; the ends are the 5-pixel plus. The other diagonal, through
    // c = 40 - y, covers c - 2 .. c + 3 the same way.
    const auto down = [](int x, int y) {
        // For example, row 10 is clamped to x = 10 to 13, while row 20 covers x = 18 to 23. Each
        // end adds its plus.
        return (y >= 10 && y <= 30 && x >= std::max(10, y - 2) && x <= std::min(30, y + 3)) ||
               plus(x, y, 10, 10) || plus(x, y, 30, 30);
    };
    const auto across = [](int x, int y) {
        // On the other diagonal the centre of row y is at x = 40 - y. Row 20, for instance, has
        // its centre at 20 and covers x = 18 to 23.
        const int c = 40 - y;
        return (y >= 10 && y <= 30 && x >= std::max(10, c - 2) && x <= std::min(30, c + 3)) ||
               plus(x, y, 30, 10) || plus(x, y, 10, 30);
    };
    struct Case {
        int x1, y1, x2, y2;
        std::function<bool(int, int)> painted;
    };
    // Each diagonal is drawn in both directions, and both directions must give the same picture.
    const Case cases[] = {
        {10, 10, 30, 30, down},
        {30, 30, 10, 10, down},
        {30, 10, 10, 30, across},
        {10, 30, 30, 10, across},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2);
        EXPECT_EQ(stroke(40, 40, 3, c.x1, c.y1, c.x2, c.y2), expectedArt(40, 40, c.painted));
    }
}

// The second lineTo starts from where the first one ended, (2, 2). The two bodies overlap there
// and the ends are painted as pluses, so the corner is filled while the outer corner pixel (1, 1)
// stays white, giving the rounded shape.
TEST(CanvasTest, ConsecutiveLinesMeetWithRoundJoins) {
    Bitmap bitmap = whitePicture(9, 9);
    Canvas canvas(bitmap);
    canvas.setPenColor(clRed);
    canvas.setPenWidth(3);
    canvas.moveTo(2, 6);
    canvas.lineTo(2, 2);
    canvas.lineTo(6, 2);
    EXPECT_EQ(pixelart::draw(bitmap, RedOnWhite), pixelart::join({
                                                      ".........", //
                                                      "..RRRRR..", //
                                                      ".RRRRRRR.", //
                                                      ".RRRRRR..", //
                                                      ".RRR.....", //
                                                      ".RRR.....", //
                                                      ".RRR.....", //
                                                      "..R......", //
                                                      ".........", //
                                                  }));
}

TEST(CanvasTest, ClippingNeverChangesWhichPixelsAStrokePaints) {
    struct Segment {
        int x1, y1, x2, y2;
    };
    const Segment segments[] = {
        {-30, 0, 30, 0},    {0, -30, 0, 30},   {-20, -20, 20, 20}, {20, -20, -20, 20},
        {-30, -10, 30, 12}, {-5, -30, 7, 25},  {25, 3, -25, -9},   {3, 3, 3, 3},
        {0, 0, 2, 1},       {-17, 11, 13, -4}, {-33, 7, 29, 8},    {6, -31, 5, 30},
    };
    // The whole stroke lies inside the reference picture, with (0, 0) at its centre.
    const int refSize = 120, refOrigin = 60;
    const int width = 21, height = 16;
    for (int penWidth : {1, 2, 3, 4, 5, 8}) {
        for (const Segment& s : segments) {
            Bitmap reference = whitePicture(refSize, refSize);
            Canvas refCanvas(reference);
            refCanvas.setPenColor(clRed);
            refCanvas.setPenWidth(penWidth);
            refCanvas.moveTo(s.x1 + refOrigin, s.y1 + refOrigin);
            refCanvas.lineTo(s.x2 + refOrigin, s.y2 + refOrigin);
            // Each offset moves the segment partly or wholly out of the 21-by-16 picture. Every
            // small pixel (x, y) is compared with reference pixel (x - ox + 60, y - oy + 60). For
            // ox = 9 and oy = 3, for instance, small pixel (9, 3) matches the segment's (0, 0).
            // These lookups stay within 25 to 108 across and 30 to 100 down, inside the 120-pixel
            // reference.
            for (int ox : {-28, -7, 0, 9, 18, 35}) {
                for (int oy : {-25, -5, 3, 12, 30}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "pen " << penWidth << ", " << s.x1 << "," << s.y1 << " to "
                                 << s.x2 << "," << s.y2 << " moved by " << ox << "," << oy);
                    Bitmap small = whitePicture(width, height);
                    Canvas canvas(small);
                    canvas.setPenColor(clRed);
                    canvas.setPenWidth(penWidth);
                    canvas.moveTo(s.x1 + ox, s.y1 + oy);
                    canvas.lineTo(s.x2 + ox, s.y2 + oy);
                    EXPECT_EQ(pixelart::draw(small, RedOnWhite),
                              expectedArt(width, height, [&](int x, int y) {
                                  return reference.pixel(x - ox + refOrigin, y - oy + refOrigin) ==
                                         clRed;
                              }));
                }
            }
        }
    }
}

TEST(CanvasTest, EndsAnywhereInTheIntRangeAreClippedWithoutOverflow) {
    struct Case {
        const char* name;
        int penWidth;
        int x1, y1, x2, y2;
        std::function<bool(int, int)> painted;
    };
    const auto nothing = [](int, int) { return false; };
    const auto everything = [](int, int) { return true; };
    // The ends lie far outside the 16-by-12 picture, so the wide diagonal shows the same run, y -
    // 2 to y + 3, as the 45-degree test but with no clamping or plus ends. A pen of width INT_MAX
    // covers the whole picture when it passes through it, yet still paints nothing when the whole
    // stroke sits near INT_MIN.
    const Case cases[] = {
        {"thin diagonal", 1, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
         [](int x, int y) { return x == y; }},
        {"thin diagonal reversed", 1, INT_MAX, INT_MAX, INT_MIN, INT_MIN,
         [](int x, int y) { return x == y; }},
        {"wide diagonal", 3, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
         [](int x, int y) { return x >= y - 2 && x <= y + 3; }},
        // x + y = -1 all along; the run of row y is -3 - y .. 2 - y.
        {"wide anti-diagonal", 3, INT_MIN, INT_MAX, INT_MAX, INT_MIN,
         [](int x, int y) { return x + y <= 2; }},
        // Half-way is just past x = -1/2, so every visible column is in row 1.
        {"thin almost flat", 1, INT_MIN, 0, INT_MAX, 1, [](int, int y) { return y == 1; }},
        {"thin almost flat reversed", 1, INT_MAX, 1, INT_MIN, 0, [](int, int y) { return y == 1; }},
        {"thin passing below", 1, INT_MIN, 100, INT_MAX, 200, nothing},
        {"wide passing below", 5, INT_MIN, 100, INT_MAX, 200, nothing},
        {"wide horizontal", 3, INT_MIN, 5, INT_MAX, 5, [](int, int y) { return y >= 4 && y <= 6; }},
        {"thin far left", 1, INT_MIN, INT_MIN, INT_MIN, INT_MAX, nothing},
        {"wide far left", 3, INT_MIN, INT_MIN, INT_MIN, INT_MAX, nothing},
        {"wide far right and steep", 7, INT_MAX, INT_MIN, INT_MAX - 1000, INT_MAX, nothing},
        {"a point far away", 3, INT_MAX, INT_MAX, INT_MAX, INT_MAX, nothing},
        {"the widest pen", INT_MAX, 0, 0, 5, 0, everything},
        {"the widest pen end to end", INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX, everything},
        {"the widest pen far away", INT_MAX, INT_MIN, INT_MIN, INT_MIN, INT_MIN + 7, nothing},
    };
    // Each case is drawn with the stroke helper on a 16-by-12 picture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stroke(16, 12, c.penWidth, c.x1, c.y1, c.x2, c.y2),
                  expectedArt(16, 12, c.painted));
    }
}

// ---- Rectangles

TEST(CanvasTest, ARectangleOutlinesItsOutermostRingAndFillsTheInside) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        const std::vector<std::string>& art;
    };
    // The right and bottom coordinates are exclusive. Rectangle (1, 1, 6, 5) outlines columns 1 to
    // 5 and rows 1 to 4 with the pen and fills the inside 'W' with the brush.
    const std::vector<std::string> box = {
        "........", //
        ".RRRRR..", //
        ".RWWWR..", //
        ".RWWWR..", //
        ".RRRRR..", //
        "........", //
    };
    // A rectangle with no width or no height paints nothing.
    const std::vector<std::string> blank(6, "........");
    const std::vector<std::string> allWhite(6, "WWWWWWWW");
    // Rectangle (2, 2, 3, 3) covers a single pixel, which belongs to the outline.
    const std::vector<std::string> onePixel = {
        "........", //
        "........", //
        "..R.....", //
        "........", //
        "........", //
        "........", //
    };
    // Rectangle (1, 1, 4, 3) is 3 pixels wide and 2 rows high, so every pixel is on the ring and
    // nothing is left to fill.
    const std::vector<std::string> twoRows = {
        "........", //
        ".RRR....", //
        ".RRR....", //
        "........", //
        "........", //
        "........", //
    };
    // Rectangle (-2, -3, 3, 2) covers x = -2 to 2 and y = -3 to 1. Only its right column x = 2 and
    // its bottom row y = 1 are visible, so (0, 0) and (1, 0) get the brush.
    const std::vector<std::string> cutOff = {
        "WWR.....", //
        "RRR.....", //
        "........", //
        "........", //
        "........", //
        "........", //
    };
    const Case cases[] = {
        {"in order", 1, 1, 6, 5, box},
        {"corners swapped", 6, 5, 1, 1, box},
        {"x swapped", 6, 1, 1, 5, box},
        {"y swapped", 1, 5, 6, 1, box},
        {"no width", 3, 1, 3, 5, blank},
        {"no height", 1, 4, 6, 4, blank},
        {"one pixel", 2, 2, 3, 3, onePixel},
        {"two rows", 1, 1, 4, 3, twoRows},
        {"cut off", -2, -3, 3, 2, cutOff},
        {"larger than the bitmap", INT_MIN, INT_MIN, INT_MAX, INT_MAX, allWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new 24-bit bitmap reads as black, so '.' marks untouched pixels and 'W' marks the
        // brush fill.
        Bitmap bitmap(8, 6, 24); // black
        Canvas canvas(bitmap);
        canvas.setPenColor(clRed);
        // Corners given in any order describe the same rectangle, as the swapped cases show.
        canvas.rectangle(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(pixelart::draw(bitmap, {{clRed, 'R'}, {clWhite, 'W'}, {clBlack, '.'}}),
                  pixelart::join(c.art));
    }
}

TEST(CanvasTest, ClearingTheDiagramTurnsExactlyItsPixelsWhite) {
    Bitmap diagram = Bitmap::screenFormat(300, 256);
    Canvas canvas(diagram);
    canvas.setPenColor(clBlue);
    canvas.moveTo(10, 255);
    canvas.lineTo(10, 0);
    canvas.setPenColor(clWhite);
    // The rectangle covers exactly the 300-by-256 diagram. Its ring is painted by the white pen
    // and its inside by the white brush, so the blue bar disappears and all 76800 pixels count as
    // white.
    canvas.rectangle(0, 0, 300, 256);
    EXPECT_EQ(pixelart::count(pixelart::draw(diagram, {{clWhite, 'W'}}), 'W'), 300 * 256);
}

// ---- The pen's state and the change notice

TEST(CanvasTest, LinesMoveTheCurrentPositionAndRectanglesDoNot) {
    Bitmap bitmap = whitePicture(10, 10);
    Canvas canvas(bitmap);
    canvas.moveTo(1, 2);
    // The current position is kept in the bitmap's tools(), along with the pen colour and width.
    EXPECT_EQ(bitmap.tools().x, 1);
    EXPECT_EQ(bitmap.tools().y, 2);
    // lineTo moves the current position to its end even when that end lies far outside the bitmap.
    canvas.lineTo(INT_MAX, INT_MIN);
    EXPECT_EQ(bitmap.tools().x, INT_MAX);
    EXPECT_EQ(bitmap.tools().y, INT_MIN);
    canvas.rectangle(0, 0, 4, 4);
    EXPECT_EQ(bitmap.tools().x, INT_MAX);
    EXPECT_EQ(bitmap.tools().y, INT_MIN);

    // The pen belongs to the bitmap: a second canvas on it draws with the same pen.
    canvas.setPenColor(clRed);
    canvas.setPenWidth(3);
    EXPECT_EQ(bitmap.tools().penColor, clRed);
    EXPECT_EQ(bitmap.tools().penWidth, 3);
    Canvas other(bitmap);
    // A zero-length line with the shared 3-pixel pen paints a plus, so finding red at (4, 7) shows
    // the second canvas used both the width and the colour set through the first one.
    other.moveTo(5, 7);
    other.lineTo(5, 7);
    EXPECT_EQ(bitmap.pixel(4, 7), clRed);
}

TEST(CanvasTest, EveryDrawingCallAndOnlyThoseNotify) {
    Bitmap bitmap = whitePicture(10, 10);
    int notices = 0;
    // The callback counts notices. Setting the pen and moving the position must not trigger it.
    Canvas canvas(bitmap, [&] { ++notices; });
    canvas.setPenColor(clRed);
    canvas.setPenWidth(3);
    canvas.moveTo(1, 1);
    EXPECT_EQ(notices, 0);
    canvas.lineTo(5, 5);
    EXPECT_EQ(notices, 1);
    canvas.rectangle(0, 0, 3, 3);
    EXPECT_EQ(notices, 2);
    // Both calls notify even though they paint nothing, which raises the count from 2 to 4.
    canvas.lineTo(500, 500);      // wholly outside
    canvas.rectangle(4, 4, 4, 9); // empty
    EXPECT_EQ(notices, 4);
}

TEST(CanvasTest, DrawingOnAnEmptyBitmapLeavesNoTrace) {
    // A default-constructed Bitmap is empty. Lines and rectangles drawn on it with either pen
    // width must leave it empty, and reading (0, 0) gives clBlack.
    Bitmap empty;
    Canvas canvas(empty);
    for (int penWidth : {1, 3}) {
        canvas.setPenWidth(penWidth);
        canvas.moveTo(-5, -5);
        canvas.lineTo(5, 5);
        canvas.rectangle(-5, -5, 5, 5);
    }
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.pixel(0, 0), clBlack);
}

// ---- Pixel formats

// The stored value of a pixel, straight from the bitmap's memory.
std::uint32_t storedValue(const Bitmap& bitmap, int x, int y) {
    // Decodes the pixel layouts. A 1-bit pixel is read from the highest bit first, so x = 2 is bit
    // 5 of byte 0. A 4-bit pixel at an even x is in the high nibble, so x = 3 is the low nibble of
    // byte 1. The 16-, 24- and 32-bit values are read lowest byte first.
    const std::uint8_t* row = bitmap.scanLine(y);
    switch (bitmap.bitCount()) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | row[2 * x + 1] << 8;
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    default:
        return std::uint32_t(row[4 * x]) | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
               std::uint32_t(row[4 * x + 3]) << 24;
    }
}

TEST(CanvasTest, EachFormatStoresThePensNearestColour) {
    std::vector<ColorValue> greys16, greys256;
    // Sixteen greys in steps of 17, from 0 to 255, so entry 5 is grey 85.
    for (int i = 0; i < 16; ++i)
        greys16.push_back(rgb(std::uint8_t(17 * i), std::uint8_t(17 * i), std::uint8_t(17 * i)));
    for (int i = 0; i < 256; ++i)
        greys256.push_back(rgb(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
    using nuvarel::ColorMasks;
    using nuvarel::RowOrder;
    struct Case {
        const char* name;
        int bitCount;
        RowOrder order;
        std::vector<ColorValue> palette;
        ColorMasks masks;
        ColorValue pen;
        std::uint32_t stored;
        ColorValue reads;
    };
    const std::vector<ColorValue> blackWhite = {clBlack, clWhite}, whiteBlack = {clWhite, clBlack};
    const std::vector<ColorValue> redBlue = {clRed, clBlue}, tie = {rgb(2, 0, 0), rgb(0, 0, 0)};
    const RowOrder up = RowOrder::BottomUp, down = RowOrder::TopDown;
    const ColorMasks none{};
    const ColorValue grey85 = rgb(85, 85, 85), green132 = rgb(0, 132, 0);
    using nuvarel::clGreen;
    // Red is stored as grey entry 5 in the 16-grey tables and as entry 85 in the 256-grey table,
    // reading back as grey 85 in both. In the tie case, rgb(1, 0, 0) sits between two entries, and
    // the table stores 0 for it.
    const Case cases[] = {
        {"8-bit, 16 greys", 8, up, greys16, none, clRed, 5, grey85},
        {"4-bit, 16 greys", 4, up, greys16, none, clRed, 5, grey85},
        {"8-bit, 256 greys", 8, down, greys256, none, clRed, 85, grey85},
        {"a tie takes the lower entry", 8, down, tie, none, rgb(1, 0, 0), 0, rgb(2, 0, 0)},
        {"1-bit, red draws black", 1, up, blackWhite, none, clRed, 0, clBlack},
        {"1-bit reversed table", 1, up, whiteBlack, none, clRed, 1, clBlack},
        {"1-bit, white stays white", 1, up, blackWhite, none, clWhite, 1, clWhite},
        {"1-bit, an exact entry", 1, down, redBlue, none, clRed, 0, clRed},
        {"16-bit 5-5-5", 16, up, {}, nuvarel::Masks555, clRed, 0x7C00, clRed},
        {"16-bit 5-6-5", 16, up, {}, nuvarel::Masks565, clRed, 0xF800, clRed},
        {"16-bit half green", 16, down, {}, nuvarel::Masks555, clGreen, 0x0200, green132},
        {"24-bit", 24, up, {}, none, clRed, 0xFF0000, clRed},
        {"32-bit", 32, up, {}, none, clRed, 0x00FF0000, clRed},
        {"32-bit top-down", 32, down, {}, none, clBlue, 0x000000FF, clBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap(9, 4, c.bitCount, c.order, c.palette, c.masks);
        // Every byte is set to 0xFF first, so a checked pixel shows the stored value only if the
        // canvas wrote it.
        std::fill(bitmap.bits(), bitmap.bits() + bitmap.byteCount(), std::uint8_t(0xFF));
        Canvas canvas(bitmap);
        canvas.setPenColor(c.pen);
        // The three pixels checked for the wide pen are (6, 1) and (5, 2) on the body and (6, 3)
        // on the plus at the end (6, 2).
        canvas.moveTo(2, 1); // a 1-pixel line paints (2, 1) and (3, 1)
        canvas.lineTo(4, 1);
        canvas.setPenWidth(3); // a wide pen the same
        canvas.moveTo(6, 1);
        canvas.lineTo(6, 2);
        for (auto [x, y] : {std::pair{2, 1}, {3, 1}, {6, 1}, {5, 2}, {6, 3}}) {
            SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
            // Each case gives both the raw value in memory and the colour read back. In the 16-bit
            // half-green case, for example, the colour read back is the one held in the 5-bit
            // green field.
            EXPECT_EQ(storedValue(bitmap, x, y), c.stored);
            EXPECT_EQ(bitmap.pixel(x, y), c.reads);
        }
    }
}

TEST(CanvasTest, ARectangleStoresThePenAndTheBrushInTheFormat) {
    std::vector<ColorValue> greys;
    for (int i = 0; i < 16; ++i)
        greys.push_back(rgb(std::uint8_t(17 * i), std::uint8_t(17 * i), std::uint8_t(17 * i)));
    // No brush colour is set here. The white brush seen in the expected result is the default, as
    // in the earlier rectangle test.
    Bitmap bitmap(5, 4, 8, nuvarel::RowOrder::BottomUp, greys);
    Canvas canvas(bitmap);
    canvas.setPenColor(clRed);
    // The rectangle covers the whole 5-by-4 bitmap: the outer ring is pen, and the inner 3-by-2
    // block is brush.
    canvas.rectangle(0, 0, 5, 4);
    std::string stored;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x)
            stored += char('a' + storedValue(bitmap, x, y));
        stored += '\n';
    }
    // Entry 5 ('f') for the red pen, entry 15 ('p') for the white brush.
    EXPECT_EQ(stored, "fffff\nfpppf\nfpppf\nfffff\n");
}

} // namespace
