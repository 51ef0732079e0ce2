#include "analysis/FrameChange.h"

#include "imaging/core/ImageError.h"

#include <QImage>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace nuvarel {
namespace {

// A 24-bit picture of `width` x `height`, black but for the given pixels.
struct Dot {
    int x, y;
    ColorValue color;
};

Surface pictureWith(int width, int height, const std::vector<Dot>& dots) {
    Bitmap bitmap(width, height, 24);
    for (const Dot& d : dots)
        bitmap.setPixel(d.x, d.y, d.color);
    Surface surface(width, height);
    surface.setPicture(Picture::fromBitmap(std::move(bitmap)));
    return surface;
}

// The shown picture and a fresh one that differs from it only where the case says; the
// scan point is (20, 10), so the sample points are (20, 10) and (28, 18).
TEST(FrameChange, OnlyTheRedOfTheTwoSamplePointsCounts) {
    const ColorValue grey = rgb(90, 90, 90);
    struct Case {
        const char* name;
        std::vector<Dot> fresh;
        bool changed;
    };
    const Case cases[] = {
        {"identical", {}, false},
        {"at the scan point", {{20, 10, grey}}, true},
        {"8 right and 8 down", {{28, 18, grey}}, true},
        {"at both", {{20, 10, grey}, {28, 18, grey}}, true},
        {"8 right only", {{28, 10, grey}}, false},
        {"8 down only", {{20, 18, grey}}, false},
        {"7 right and 7 down", {{27, 17, grey}}, false},
        {"everywhere else", {{0, 0, grey}, {39, 29, grey}, {21, 11, grey}, {29, 19, grey}}, false},
        {"green and blue at both", {{20, 10, rgb(0, 200, 200)}, {28, 18, rgb(0, 9, 9)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface shown = pictureWith(40, 30, {});
        Surface fresh = pictureWith(40, 30, c.fresh);
        EXPECT_EQ(frameChanged(shown, fresh, 20, 10), c.changed);
        EXPECT_EQ(frameChanged(fresh, shown, 20, 10), c.changed);
    }
}

// Points outside a picture read 255, as a saturated pixel would.
TEST(FrameChange, PointsOutsideReadAsSaturated) {
    struct Case {
        const char* name;
        int shownSide, freshSide; // square pictures
        std::vector<Dot> fresh;
        int scanX, scanY;
        bool changed;
    };
    const Case cases[] = {
        {"both points outside both", 10, 20, {{5, 5, clWhite}}, 30, 30, false},
        // (18, 18): outside the shown picture, inside the fresh one.
        {"outside one, 255 in the other", 15, 20, {{18, 18, clWhite}}, 10, 10, false},
        {"outside one, 254 in the other", 15, 20, {{18, 18, rgb(254, 0, 0)}}, 10, 10, true},
        {"scan point 8 up and left", 10, 10, {{0, 0, rgb(90, 0, 0)}}, -8, -8, true},
        {"scan point at the end of the range", 10, 10, {}, INT_MAX, INT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface shown = pictureWith(c.shownSide, c.shownSide, {});
        Surface fresh = pictureWith(c.freshSide, c.freshSide, c.fresh);
        EXPECT_EQ(frameChanged(shown, fresh, c.scanX, c.scanY), c.changed);
    }
}

TEST(FrameChange, AnIconOnEitherSideIsRefused) {
    Surface picture = pictureWith(40, 30, {});
    Surface icon(16, 16);
    icon.setPicture(Picture::icon(QImage(16, 16, QImage::Format_ARGB32)));
    EXPECT_THROW(frameChanged(picture, icon, 0, 0), ImageError);
    EXPECT_THROW(frameChanged(icon, picture, 0, 0), ImageError);
}

} // namespace
} // namespace nuvarel
