/*
 * Tests measureStar and clippedStats on synthetic 8-bit frames. stars::Frame builds a sky level,
 * adds star shapes and renders pixels with noise and a seed. The frame is wrapped as rows and
 * measured from a scan point. The checks cover these points: the HFD against each shape's known
 * value, plus the centre, background and noise; peak and saturation; growth with defocus; rings
 * found from wall or hole; small effect from a hot pixel or an offset scan point; no star on pure
 * noise; and edge and outside points. A last test checks clipped sky statistics on a hand-built
 * histogram.
 */
#include "SyntheticStars.h"
#include "analysis/star/ClippedStats.h"
#include "analysis/star/StarMeasure.h"

#include <gtest/gtest.h>

namespace {

using nuvarel::StarMeasurement;

// Frames here are square; pixels are row-major, size values per row, as the [y * size + x] writes
// below assume.
StarMeasurement measureAt(const std::vector<std::uint8_t>& pixels, int size, int x, int y) {
    return nuvarel::measureStar(stars::rows(pixels, size, size), x, y);
}

// Stars of known HFD on a 20-level sky with noise of 1 level, each at three sub-pixel places
// (seeds), measured from the pixel nearest the centre.
TEST(StarMeasure, HalfFluxDiameterOfStarsOfKnownSize) {
    struct Case {
        const char* name;
        stars::Shape shape;
        double hfd;
        // Allowed relative HFD error; for example, 0.02 accepts a ratio from 0.98 to 1.02.
        double tolerance;
        // Passed as Frame::add's fourth argument: 8 for the ring and 1 for the rest.
        int sub;
    } cases[] = {
        {"Gaussian 1.5", stars::gaussian(1.5, 200), stars::gaussianHfd(1.5), 0.04, 1},
        {"Gaussian 2", stars::gaussian(2, 200), stars::gaussianHfd(2), 0.02, 1},
        {"Gaussian 3", stars::gaussian(3, 200), stars::gaussianHfd(3), 0.02, 1},
        {"Gaussian 5", stars::gaussian(5, 200), stars::gaussianHfd(5), 0.02, 1},
        {"Moffat 4, 3", stars::moffat(4, 3, 220), stars::moffatHfd(4, 3), 0.02, 1},
        {"Moffat 3, 4.765", stars::moffat(3, 4.765, 220), stars::moffatHfd(3, 4.765), 0.02, 1},
        {"ring 7..20", stars::ring(7, 20, 40), stars::ringHfd(7, 20), 0.03, 8},
    };
    const int size = 160;
    for (const Case& c : cases)
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            // The centre shifts with the seed, for example (80.51, 79.73) for seed 1 and (80.93,
            // 79.99) for seed 3, while the scan point stays at 80, 80.
            const double cx = 80.3 + 0.21 * seed, cy = 79.6 + 0.13 * seed;
            const auto pixels =
                stars::Frame(size, size, 20).add(c.shape, cx, cy, c.sub).pixels(1, seed);
            const StarMeasurement m = measureAt(pixels, size, 80, 80);
            ASSERT_TRUE(m.found());
            EXPECT_NEAR(m.hfd / c.hfd, 1.0, c.tolerance);
            EXPECT_NEAR(m.x, cx, 0.1);
            EXPECT_NEAR(m.y, cy, 0.1);
            // Background and noise must come back as the Frame's 20 and the 1 passed to pixels.
            EXPECT_NEAR(m.background, 20, 0.2);
            EXPECT_NEAR(m.noise, 1, 0.15);
        }
}

// Stars at best focus, as sharp as a short-focus rig under good seeing records them, centred
// on a pixel and on a pixel's corner: the HFD grows with the star, matches the recorded
// light's own, and the peak and saturation are the brightest raw pixel's.
TEST(StarMeasure, SharpStarsAtBestFocus) {
    const int size = 120;
    struct Place {
        const char* name;
        double x, y;
    } places[] = {{"on a pixel", 60, 60}, {"on a corner", 60.5, 60.5}};
    for (const Place& place : places) {
        double previous = 0;
        for (double sigma : {0.45, 0.5, 0.6, 0.7, 1.0}) {
            SCOPED_TRACE(testing::Message() << place.name << ", sigma " << sigma);
            // Light that puts the brightest pixel near 200, or twice that to saturate it.
            const double brightest =
                stars::integratedGaussian(sigma, 1)(place.x - 60, place.y - 60);
            for (double top : {200.0, 400.0}) {
                const auto pixels = stars::Frame(size, size, 20)
                                        .add(stars::integratedGaussian(sigma, top / brightest),
                                             place.x, place.y)
                                        .pixels(1, 7);
                const StarMeasurement m = measureAt(pixels, size, 60, 60);
                ASSERT_TRUE(m.found());
                // The peak must equal the frame's greatest raw value, and pixels may count as
                // saturated only when top is 400, past 255.
                EXPECT_EQ(m.peak, *std::max_element(pixels.begin(), pixels.end()));
                EXPECT_EQ(m.saturated > 0, top > 255);
                // Only the unsaturated runs are checked against the integrated Gaussian's HFD and
                // for growth.
                if (top > 255)
                    continue;
                EXPECT_NEAR(m.hfd / stars::integratedGaussianHfd(sigma), 1.0, 0.05);
                // previous resets for each place and updates only on the 200 run, so growth is
                // checked from sigma to sigma at one place.
                EXPECT_GT(m.hfd, previous);
                previous = m.hfd;
            }
        }
    }
}

TEST(StarMeasure, RingFoundFromItsWallOrItsDarkCentre) {
    const auto pixels =
        stars::Frame(200, 200, 30).add(stars::ring(8, 22, 25), 100.4, 99.7, 8).pixels(2, 5);
    // The scan points are about 18 px right of the centre on the wall, 18 px above it, and the
    // dark centre itself; each must give the same ring.
    for (auto [x, y] : {std::pair{118, 100}, {100, 82}, {100, 100}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const StarMeasurement m = measureAt(pixels, 200, x, y);
        ASSERT_TRUE(m.found());
        EXPECT_NEAR(m.hfd / stars::ringHfd(8, 22), 1.0, 0.03);
        // The aperture must reach beyond 22, the ring's second parameter.
        EXPECT_GT(m.aperture, 22);
    }
}

// A hot pixel beside the star and a star that drifted from the scan point change little.
TEST(StarMeasure, HotPixelAndDriftBarelyMoveTheHfd) {
    struct Shape {
        const char* name;
        stars::Shape shape;
    } shapes[] = {{"Gaussian 2", stars::gaussian(2, 180)},
                  {"Gaussian 3", stars::gaussian(3, 180)},
                  {"Moffat 4, 3", stars::moffat(4, 3, 200)}};
    const int size = 120;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // One clean frame per shape; its HFD is the reference for every change below.
        const auto clean = stars::Frame(size, size, 25).add(s.shape, 60.2, 59.7).pixels(1.5, 9);
        const double hfd = measureAt(clean, size, 60, 60).hfd;
        for (auto [hx, hy] : {std::pair{65, 60}, {57, 64}, {60, 53}}) {
            // Each copy gets one 255 pixel a few px from the centre (60.2, 59.7). It must move the
            // HFD under 3 %, count as no saturation and leave the peak below 255.
            auto hot = clean;
            hot[std::size_t(hy) * size + hx] = 255;
            const StarMeasurement m = measureAt(hot, size, 60, 60);
            EXPECT_NEAR(m.hfd / hfd, 1.0, 0.03) << "hot pixel at " << hx << ", " << hy;
            EXPECT_EQ(m.saturated, 0);
            EXPECT_LT(m.peak, 255);
        }
        // The clean frame is measured again from scan points up to 4 px off the pixel nearest the
        // centre.
        for (auto [dx, dy] : {std::pair{4, 0}, {0, -4}, {-3, 3}})
            EXPECT_NEAR(measureAt(clean, size, 60 + dx, 60 + dy).hfd / hfd, 1.0, 0.03)
                << "scan point off by " << dx << ", " << dy;
    }
}

TEST(StarMeasure, GrowsWithDefocus) {
    // A Gaussian core spreading out with its light kept: peak falls as the area grows.
    double previous = 0;
    for (double sigma = 1.2; sigma < 14; sigma *= 1.2) {
        // Scaling by 4 / sigma² keeps the light constant once the peak falls under the 230 cap.
        // For example, sigma 1.728 would give 308 and is capped, while 2.0736 gives about 214.
        const double peak = std::min(230.0, 230.0 * 4 / (sigma * sigma));
        const auto pixels =
            stars::Frame(200, 200, 20).add(stars::gaussian(sigma, peak), 100.3, 99.8).pixels(1, 4);
        const StarMeasurement m = measureAt(pixels, 200, 100, 100);
        ASSERT_TRUE(m.found()) << sigma;
        // Each 1.2-fold step in sigma must grow the HFD by more than 5 %.
        EXPECT_GT(m.hfd, previous * 1.05) << sigma;
        previous = m.hfd;
    }
}

TEST(StarMeasure, SaturationCountsTheStarsTopPixels) {
    struct Case {
        double peak;
        bool saturated;
    } cases[] = {{200, false}, {600, true}};
    for (const Case& c : cases) {
        const auto pixels =
            stars::Frame(100, 100, 20).add(stars::gaussian(2.5, c.peak), 50.2, 49.7).pixels(1.5, 3);
        const StarMeasurement m = measureAt(pixels, 100, 50, 50);
        ASSERT_TRUE(m.found());
        EXPECT_EQ(m.saturated > 0, c.saturated) << c.peak;
        // A peak of 255 must come exactly when pixels count as saturated.
        EXPECT_EQ(m.peak == 255, c.saturated) << c.peak;
        if (c.saturated) { // about the disc where 600 exp(-r^2 / 12.5) >= 235: r = 3.4
            EXPECT_NEAR(m.saturated, 36, 8);
        }
    }
}

// Only the frames' noise, from every seed: no "star" may stand out of it.
TEST(StarMeasure, NoisyEmptyFramesHoldNoStar) {
    for (double sky : {20.0, 120.0})
        for (double noise : {1.0, 3.0})
            for (std::uint32_t seed = 1; seed <= 10; ++seed) {
                const auto pixels = stars::Frame(200, 200, sky).pixels(noise, seed);
                const StarMeasurement m = measureAt(pixels, 200, 100, 100);
                EXPECT_FALSE(m.found()) << sky << " " << noise << " " << seed;
                // Even when nothing is found, the reported snr must stay under NoStarSigmas.
                EXPECT_LT(m.snr, nuvarel::StarMeter::NoStarSigmas);
            }
}

TEST(StarMeasure, FaintStarAboveTheThresholdIsFound) {
    // Peak 8 levels over noise 1: about 15 smoothed noise levels.
    const auto pixels = stars::Frame(120, 120, 20).add(stars::gaussian(2, 8), 60, 60).pixels(1, 2);
    const StarMeasurement m = measureAt(pixels, 120, 60, 60);
    EXPECT_TRUE(m.found());
    EXPECT_GT(m.snr, 10);
}

TEST(StarMeasure, PointsOutsideThePictureAndEmptyPicturesHoldNoStarAndACutStarIsAtTheEdge) {
    // Noise 0 and a star centred at (1, 1), so the left and top edges cut its light.
    const auto pixels = stars::Frame(40, 30, 20).add(stars::gaussian(2, 200), 1, 1).pixels(0, 1);
    EXPECT_EQ(nuvarel::measureStar(stars::rows(pixels, 40, 30), 1, 1).status,
              StarMeasurement::Status::Edge);
    // Points one past either side, and a 0 x 0 picture, must find nothing.
    EXPECT_FALSE(nuvarel::measureStar(stars::rows(pixels, 40, 30), -1, 1).found());
    EXPECT_FALSE(nuvarel::measureStar(stars::rows(pixels, 40, 30), 40, 1).found());
    EXPECT_FALSE(nuvarel::measureStar(stars::rows(pixels, 0, 0), 0, 0).found());
}

TEST(ClippedStats, SkyLevelAndNoiseDespiteStarLight) {
    std::vector<std::uint32_t> histogram(256, 0);
    // A sky of 40 +- about 2 levels, and a fifth as many pixels of star light far above.
    const std::uint32_t sky[] = {6, 24, 60, 100, 60, 24, 6};
    // Counts 6, 24, 60, 100, 60, 24, 6 at levels 37 to 43: 280 pixels centred on 40. Their spread
    // is 420 / 280 = 1.5, and its root is 1.2247, the expected sigma.
    for (int i = 0; i < 7; ++i)
        histogram[std::size_t(37 + i)] = sky[i];
    // 56 star pixels at 180 and 200 must be clipped as high outliers, leaving only the 280 sky
    // pixels kept.
    histogram[180] = 30;
    histogram[200] = 26;
    const nuvarel::ClippedStats s = nuvarel::clippedStats(histogram);
    EXPECT_DOUBLE_EQ(s.mean, 40.0);
    EXPECT_NEAR(s.sigma, 1.22, 0.01);
    EXPECT_EQ(s.kept, 280u);
    EXPECT_EQ(s.clippedHigh, 56u);

    std::vector<std::uint32_t> flat(256, 0);
    // With a single occupied level, the mean is that level and sigma is exactly 0.
    flat[17] = 50;
    const nuvarel::ClippedStats f = nuvarel::clippedStats(flat);
    EXPECT_DOUBLE_EQ(f.mean, 17.0);
    EXPECT_DOUBLE_EQ(f.sigma, 0.0);
}

} // namespace
