#include "indi/FrameMeasure.h"
#include "indi/IndiFocusHardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using nuvarel::indi::BayerPattern;
using nuvarel::indi::FitsFrame;
using nuvarel::indi::measureFrameBahtinov;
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

// A 16-bit camera frame through a Bahtinov mask: a star clipped at the camera's top, its
// three spikes (the outer pair 30 degrees apart about a horizontal middle one, which lies
// `error` px above their crossing) fading along their length, on a sky of 1000 ADU with a
// read noise of 10, filtered as above on a colour sensor.
FitsFrame maskFrame(double error, BayerPattern bayer, int side = 300, double top = 65535) {
    FitsFrame frame;
    frame.width = frame.height = side;
    frame.bayer = bayer;
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 10.0);
    const double cx = side / 2.0 + 0.3, cy = side / 2.0 - 0.4;
    constexpr double Degree = std::numbers::pi / 180.0;
    const double angles[3] = {-15 * Degree, 0.0, 15 * Degree};
    const double offsets[3] = {0.0, error, 0.0};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = x - cx, v = cy - y;
            double light = 200000 * std::exp(-(u * u + v * v) / (2 * 2.0 * 2.0));
            for (int k = 0; k < 3; ++k) {
                const double d = -u * std::sin(angles[k]) + v * std::cos(angles[k]) - offsets[k];
                const double t = u * std::cos(angles[k]) + v * std::sin(angles[k]);
                light += 3000 * 30 / (30 + std::abs(t)) * std::exp(-d * d / (2 * 1.3 * 1.3));
            }
            const double filter = bayer == BayerPattern::None  ? 1.0
                                  : (x % 2 == 0 && y % 2 == 0) ? 0.7
                                  : (x % 2 == 1 && y % 2 == 1) ? 0.5
                                                               : 1.0;
            frame.pixels.push_back(
                float(std::min(top, std::round(1000 + filter * light + noise(random)))));
        }
    return frame;
}

// Read at the camera's depth, grey or through a colour grid, the mask's error comes out as
// drawn, with its sign; on a frame larger than the spikes reach, only the square about the
// star is read, to the same result.
TEST(FrameMeasure, ABahtinovPatternReadsItsErrorAtTheCamerasDepth) {
    for (const double error : {-2.0, 0.7}) {
        SCOPED_TRACE(error);
        const auto grey =
            measureFrameBahtinov(maskFrame(error, BayerPattern::None), 150, 150, 65535);
        ASSERT_TRUE(grey.found());
        EXPECT_NEAR(grey.errorPx, error, 0.1);
        EXPECT_LT(grey.uncertaintyPx, 0.05);
        const auto colour =
            measureFrameBahtinov(maskFrame(error, BayerPattern::RGGB), 150, 150, 65535);
        ASSERT_TRUE(colour.found());
        EXPECT_NEAR(colour.errorPx, error, 0.15);
        const FitsFrame large = maskFrame(error, BayerPattern::None, 700);
        const auto near = nuvarel::indi::bahtinovNear(large, 350, 350, 65535);
        const auto whole = measureFrameBahtinov(large, 350, 350, 65535);
        ASSERT_TRUE(near.found && whole.found());
        EXPECT_NEAR(near.errorPx, whole.errorPx, 0.01);
    }
    // A 12-bit camera's frame, clipped at 4095, reads the same with its top known.
    FitsFrame twelve = maskFrame(1.2, BayerPattern::None, 300, 4095);
    const auto m = measureFrameBahtinov(twelve, 150, 150, 4095);
    ASSERT_TRUE(m.found());
    EXPECT_NEAR(m.errorPx, 1.2, 0.1);
    // No mask, no pattern.
    EXPECT_FALSE(measureFrameBahtinov(starFrame(60000, BayerPattern::None), 80, 80, 65535).found());
}

} // namespace
