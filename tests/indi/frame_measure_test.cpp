#include "indi/FrameMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using nuvarel::indi::BayerPattern;
using nuvarel::indi::FitsFrame;
using nuvarel::indi::measureFrameStar;

// A 16-bit camera frame: a Gaussian star of sigma 2.5 px (HFD 5.89) on a sky of 1000 ADU with
// a read noise of 10, each pixel scaled by the colour filter over it when there is one.
FitsFrame starFrame(double peak, BayerPattern bayer) {
    FitsFrame frame;
    frame.width = frame.height = 160;
    frame.bayer = bayer;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double dx = x - 80.3, dy = y - 79.6;
            // RGGB: red on even rows and columns, blue on odd ones, green between.
            const double filter = bayer == BayerPattern::None  ? 1.0
                                  : (x % 2 == 0 && y % 2 == 0) ? 0.7
                                  : (x % 2 == 1 && y % 2 == 1) ? 0.5
                                                               : 1.0;
            const double light = peak * std::exp(-(dx * dx + dy * dy) / (2 * 2.5 * 2.5));
            frame.pixels.push_back(float(std::round(1000 + filter * light + noise(random))));
        }
    return frame;
}

// Measured at the camera's depth: a star whose peak is thousands of times the sky's noise
// keeps its faint wings, which a stretch to 8 bits would round away.
TEST(FrameMeasure, ABrightStarOnAQuietSkyKeepsItsWings) {
    const double hfd = 2 * std::sqrt(2 * std::numbers::ln2) * 2.5;
    const auto m = measureFrameStar(starFrame(60000, BayerPattern::None), 80, 80);
    ASSERT_TRUE(m.found());
    EXPECT_NEAR(m.hfd / hfd, 1.0, 0.02);
    EXPECT_NEAR(m.noise, 10, 1.5);
    EXPECT_EQ(m.saturated, 0);
}

// A colour camera's raw frame reads the HFD of the same sky sent grey, within 3 %.
TEST(FrameMeasure, ABayerFrameReadsTheHfdOfTheSameSkyInGrey) {
    for (double peak : {3000.0, 40000.0}) {
        const auto grey = measureFrameStar(starFrame(peak, BayerPattern::None), 80, 80);
        const auto bayer = measureFrameStar(starFrame(peak, BayerPattern::RGGB), 80, 80);
        ASSERT_TRUE(grey.found() && bayer.found()) << peak;
        EXPECT_NEAR(bayer.hfd / grey.hfd, 1.0, 0.03) << peak;
    }
}

} // namespace
