#include "SyntheticStars.h"
#include "analysis/star/FocusReading.h"
#include "analysis/star/FocusTrend.h"
#include "analysis/star/ProfileFwhm.h"

#include <gtest/gtest.h>

namespace {

using nuvarel::FocusReading;
using nuvarel::FocusTrend;

// 301 samples of 10 with `values` from index `at` on.
std::vector<double> rowOf(std::initializer_list<int> values, int at = 100) {
    std::vector<double> row(301, 10.0);
    int i = at;
    for (int v : values)
        row[std::size_t(i++)] = v;
    return row;
}

TEST(ProfileFwhm, InterpolatesBothHalfMaximumCrossings) {
    // Background 10, peak 110: half maximum 60, crossed 3/8 of the way from 30 to 110 on the
    // left (index 100.375) and 1/4 of the way from 50 to 90 on the right (index 102.75).
    EXPECT_DOUBLE_EQ(*nuvarel::profileFwhm(rowOf({30, 110, 90, 50}), 10, 101, 20), 2.375);
}

TEST(ProfileFwhm, SkipsALoneSampleAboveHalfAndMeasuresARingAcross) {
    // A noise spike beside the star reaches above half maximum alone; the star's two 110s
    // cross halfway to the 10s around them, at 103.5 and 105.5.
    EXPECT_DOUBLE_EQ(*nuvarel::profileFwhm(rowOf({80, 10, 10, 10, 110, 110, 10}), 10, 105, 20),
                     2.0);
    // A ring's two walls with a dark hole between them: the width across both.
    EXPECT_DOUBLE_EQ(*nuvarel::profileFwhm(rowOf({110, 110, 10, 10, 10, 110, 110}), 10, 103, 20),
                     7.0);
}

TEST(ProfileFwhm, NoneWhenTheStarRunsOutOfTheSamplesOrDoesNotRise) {
    EXPECT_FALSE(nuvarel::profileFwhm(rowOf({110, 110, 10}, 0), 10, 1, 20)); // crossing before 0
    EXPECT_FALSE(nuvarel::profileFwhm(rowOf({}), 10, 100, 20));
}

TEST(FocusReading, FwhmOfTheRowThroughAGaussianStar) {
    // The row through the centre of a Gaussian is a Gaussian of the same sigma.
    for (double sigma : {1.5, 2.0, 4.0}) {
        const auto pixels =
            stars::Frame(400, 100, 20).add(stars::gaussian(sigma, 200), 200.3, 50).pixels(1, 3);
        const FocusReading r = nuvarel::readFocus(stars::rows(pixels, 400, 100), 200, 50);
        ASSERT_TRUE(r.star.found());
        ASSERT_TRUE(r.star.fwhm);
        EXPECT_NEAR(*r.star.fwhm / stars::gaussianHfd(sigma), 1.0, 0.04) << sigma;
    }
}

TEST(FocusReading, AHotPixelOnTheRowDoesNotBecomeThePeak) {
    auto pixels = stars::Frame(300, 60, 20).add(stars::gaussian(2, 150), 150.2, 30).pixels(1, 8);
    const FocusReading clean = nuvarel::readFocus(stars::rows(pixels, 300, 60), 150, 30);
    pixels[30 * 300 + 157] = 255;
    const FocusReading hot = nuvarel::readFocus(stars::rows(pixels, 300, 60), 150, 30);
    ASSERT_TRUE(clean.star.fwhm && hot.star.fwhm);
    EXPECT_DOUBLE_EQ(*hot.star.fwhm, *clean.star.fwhm);
    EXPECT_EQ(hot.star.peak, clean.star.peak);
}

TEST(FocusReading, ReadoutTexts) {
    FocusReading r;
    r.star.status = nuvarel::StarMeasurement::Status::Found;
    r.star.hfd = 4.74;
    r.star.peak = 212;
    r.star.fwhm = 4.46;
    struct Case {
        int saturated;
        bool hasFwhm, pastBest;
        const char* details;
    } cases[] = {
        {0, true, false, "FWHM 4.5  Peak 212"},
        {0, false, false, "FWHM --  Peak 212"},
        {3, true, false, "FWHM 4.5  Peak 212  saturated"},
        {0, true, true, "FWHM 4.5  Peak 212  past best"},
        {1, true, true, "FWHM 4.5  Peak 212  saturated  past best"},
    };
    for (const Case& c : cases) {
        FocusReading reading = r;
        reading.star.saturated = c.saturated;
        if (!c.hasFwhm)
            reading.star.fwhm.reset();
        const auto text = nuvarel::readoutText(reading, c.pastBest);
        EXPECT_EQ(text.hfd, "HFD 4.7");
        EXPECT_EQ(text.details, c.details);
    }
    const auto none = nuvarel::readoutText(FocusReading{}, true);
    EXPECT_EQ(none.hfd, "HFD --");
    EXPECT_EQ(none.details, "no star");
}

TEST(FocusTrend, KeepsTheLastHundredWithTheirColoursAndTheBest) {
    FocusTrend trend;
    EXPECT_FALSE(trend.best());
    for (int i = 0; i < 130; ++i)
        trend.add(i == 40 || i == 90 ? 1.0 : 10.0 + i, std::uint32_t(i));
    ASSERT_EQ(trend.points().size(), FocusTrend::Capacity);
    EXPECT_EQ(trend.points().front().color, 30u); // the first 30 dropped out
    EXPECT_EQ(trend.points().back().hfd, 139.0);
    EXPECT_EQ(trend.best(), 10u); // the earlier of the two 1.0s, added as number 40
    trend.reset();
    EXPECT_TRUE(trend.points().empty());
    EXPECT_FALSE(trend.pastBest());
}

TEST(FocusTrend, PastBestOnceThreeInARowRiseMoreThanFivePercent) {
    struct Case {
        std::vector<double> hfds;
        bool pastBest;
    } cases[] = {
        {{5, 4, 3, 3.2, 3.3, 3.4}, true},
        {{5, 4, 3, 3.14, 3.3, 3.4}, false},     // 3.14 is within 5 % of 3
        {{5, 4, 3, 3.3, 3.4}, false},           // two so far
        {{5, 4, 3, 3.3, 3.4, 3.5, 2.9}, false}, // back down to a new best
        {{3.3, 3.4, 3.5}, false},               // no best before them
        {{3, 3.5, 3.4, 3.3}, true},             // falling again, but all still above
    };
    for (const Case& c : cases) {
        FocusTrend trend;
        for (double h : c.hfds)
            trend.add(h, 0);
        EXPECT_EQ(trend.pastBest(), c.pastBest) << testing::PrintToString(c.hfds);
    }
}

// A star that moved farther than the larger of its HFD and a few pixels is another one; the
// jump seeing gives a sharp star is not.
TEST(FocusTrend, AnotherStarOnceItMovedFartherThanItsHfdOrAFewPixels) {
    struct Case {
        double hfd, dx, dy;
        bool another;
    } cases[] = {
        {2, 2, 0, false},                       // seeing at focus
        {2, 3, 3, false},                       // 4.2 px
        {2, 4, 3.1, true},                      // 5.1 px
        {2, 0, -8, true},  {20, 12, 12, false}, // 17 px within a large ring
        {20, 0, 21, true}, {5, 4, 3, false},    // exactly 5 px
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusTrend::anotherStar(100, 50, c.hfd, 100 + c.dx, 50 + c.dy), c.another)
            << c.hfd << " px, moved " << c.dx << ", " << c.dy;
}

} // namespace
