#include "FitsFiles.h"

#include "capture_simulator/StarField.h"
#include "indi/FrameMeasure.h"
#include "indi/FrameRows.h"
#include "indi/IndiFocusHardware.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using nuvarel::indi::BayerPattern;
using nuvarel::indi::FitsFrame;
using nuvarel::indi::measureFrameBahtinov;
using nuvarel::indi::measureFrameStar;
using nuvarel::indi::readFits;
using nuvarel::indi::test::makeFits;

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

// One sky from the capture simulator, as a 16-bit camera sends it grey and through an RGGB
// colour grid (each site its own filter over the light and its own sky), written to FITS and
// read back: eight stars, the faintest of them (its peak some 20 read-noise levels over the
// sky) with three hot pixels 10 to 17 px from it.
struct SkySentTwice {
    FitsFrame grey, colour;
    int x = 0, y = 0; // the star
};

SkySentTwice skySentTwice(int width, int height) {
    nuvarel::capture_sim::SkyConfig config;
    config.width = width;
    config.height = height;
    config.stars = 8;
    config.brightness = 150;
    config.jitter = 0;
    config.seed = 11;
    const nuvarel::capture_sim::StarField field(config);
    const auto deep = field.render16(0, 0.0);
    const auto& stars = field.stars();
    const auto faintest = std::min_element(
        stars.begin(), stars.end(), [](auto& a, auto& b) { return a.amplitude < b.amplitude; });
    SkySentTwice out;
    out.x = int(std::lround(faintest->x));
    out.y = int(std::lround(faintest->y));
    std::vector<double> grey(deep.pixels.begin(), deep.pixels.end());
    for (const auto& [dx, dy] : {std::pair{12, -3}, {-9, 14}, {4, -17}})
        grey[std::size_t(std::clamp(out.y + dy, 0, height - 1)) * std::size_t(width) +
             std::size_t(std::clamp(out.x + dx, 0, width - 1))] = 60000;
    // Red, green, green, blue, by (x % 2, y % 2); the sky behind each filter its own.
    const double filter[4] = {0.7, 1.0, 1.0, 0.5};
    const double siteSky[4] = {0.9, 1.1, 1.05, 0.6};
    const double sky = config.skyLevel * 257;
    std::vector<double> colour(grey.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            const int s = (y % 2) * 2 + x % 2;
            colour[i] = grey[i] == 60000
                            ? 60000
                            : std::clamp(std::round(sky * siteSky[s] + filter[s] * (grey[i] - sky)),
                                         0.0, 65535.0);
        }
    out.grey = readFits(makeFits(USHORT_IMG, {width, height}, grey));
    out.colour = readFits(makeFits(USHORT_IMG, {width, height}, colour, {{"BAYERPAT", "RGGB"}}));
    return out;
}

// The colour balance at common sensor widths, whose even strides once sampled only some of
// the grid's sites for the sky (a crop of the widest keeps its width): the faint star reads
// the HFD it reads sent grey, within 3 %, its hot pixels counting in no colour's gain.
TEST(FrameMeasure, AColourFrameReadsTheSameSkySentGreyAtCommonSensorSizes) {
    for (const auto& [width, height] :
         {std::pair{1936, 1096}, {3008, 3008}, {6248, 700}, {1600, 1600}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const SkySentTwice sky = skySentTwice(width, height);
        ASSERT_EQ(sky.colour.bayer, BayerPattern::RGGB);
        const auto grey = measureFrameStar(sky.grey, sky.x, sky.y);
        const auto colour = measureFrameStar(sky.colour, sky.x, sky.y);
        ASSERT_TRUE(grey.found());
        ASSERT_TRUE(colour.found()) << int(colour.status);
        EXPECT_NEAR(colour.hfd / grey.hfd, 1.0, 0.03) << colour.hfd << " vs " << grey.hfd;
        EXPECT_NEAR(colour.x, grey.x, 0.3);
        EXPECT_NEAR(colour.y, grey.y, 0.3);
    }
}

// Saturation is judged on the values the camera sent: each pixel clipped at the top counts,
// whatever gain its colour gets.
TEST(FrameMeasure, AColourFramesClippedPixelsAllCountAsSaturated) {
    FitsFrame frame = starFrame(200000, BayerPattern::RGGB);
    for (float& v : frame.pixels)
        v = std::min(v, 65535.0f);
    const auto clipped = std::count(frame.pixels.begin(), frame.pixels.end(), 65535.0f);
    ASSERT_GE(clipped, 8);
    const auto m = measureFrameStar(frame, 80, 80);
    EXPECT_EQ(m.saturated, clipped);
}

// A floating-point camera's frame scaled 0 .. 1 reads as the same frame times 65535: the
// same star, HFD and saturation; in another scale, shifted below zero, the same star too.
TEST(FrameMeasure, AFloatFrameReadsAsTheSameFrameInSixteenBits) {
    for (const double peak : {20000.0, 200000.0}) {
        SCOPED_TRACE(peak);
        FitsFrame sixteen = starFrame(peak, BayerPattern::None);
        for (float& v : sixteen.pixels)
            v = std::clamp(v, 0.0f, 65535.0f);
        std::vector<double> unit, shifted;
        for (float v : sixteen.pixels) {
            unit.push_back(v / 65535.0);
            shifted.push_back(v * 1e-3 - 20.0);
        }
        const auto expected = measureFrameStar(sixteen, 80, 80);
        ASSERT_TRUE(expected.found());
        const auto fromUnit =
            measureFrameStar(readFits(makeFits(FLOAT_IMG, {160, 160}, unit)), 80, 80);
        ASSERT_TRUE(fromUnit.found()) << int(fromUnit.status);
        EXPECT_NEAR(fromUnit.hfd, expected.hfd, 1e-3 * expected.hfd);
        EXPECT_NEAR(fromUnit.x, expected.x, 1e-3);
        EXPECT_NEAR(fromUnit.y, expected.y, 1e-3);
        EXPECT_EQ(fromUnit.saturated, expected.saturated);
        if (peak < 65535) {
            EXPECT_EQ(expected.saturated, 0);
            const auto fromShifted =
                measureFrameStar(readFits(makeFits(FLOAT_IMG, {160, 160}, shifted)), 80, 80);
            ASSERT_TRUE(fromShifted.found()) << int(fromShifted.status);
            EXPECT_NEAR(fromShifted.hfd / expected.hfd, 1.0, 0.01);
            EXPECT_NEAR(fromShifted.x, expected.x, 0.05);
            EXPECT_EQ(fromShifted.saturated, 0);
        } else {
            EXPECT_GT(expected.saturated, 0);
        }
    }
}

// The widest range a float holds maps onto the levels without overflow: its ends at the
// bottom and at the highest level short of saturation.
TEST(FrameMeasure, AFloatFramesWidestRangeMapsOntoTheLevels) {
    FitsFrame extreme = starFrame(20000, BayerPattern::None);
    extreme.pixels[0] = -3e38f;
    extreme.pixels[1] = 3e38f;
    const auto rows = nuvarel::indi::frameRows(extreme);
    EXPECT_EQ(rows.at(0, 0), 0);
    EXPECT_EQ(rows.at(1, 0), 65534);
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
