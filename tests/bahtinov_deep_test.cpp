// The Bahtinov measure on a camera's deep frames: the same pattern at 8 bits and at a
// camera's 12 or 16 bits reads the same.

#include "BahtinovPattern.h"

#include "analysis/bahtinov/Bahtinov.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace nuvarel {
namespace {

using testing::SpikePattern;

// The pattern's light and noise in `scale` levels per 8-bit level, clipped at `top` as a
// sensor clips: noise first, then the ceiling, so a saturated pixel sits at the top exactly.
// The same seed draws the same noise at every depth, so depths differ only in rounding.
std::vector<IntensityRows::Level> renderAt(const SpikePattern& p, double scale, int top) {
    constexpr double Degree = std::numbers::pi / 180.0;
    const double half = p.outerDeg / 2.0;
    const double angles[3] = {(p.middleDeg - half) * Degree, p.middleDeg * Degree,
                              (p.middleDeg + half) * Degree};
    const double offsets[3] = {0.0, p.errorPx, 0.0};
    const double crossX = p.starX + p.crossingDx, crossY = p.starY + p.crossingDy;
    std::mt19937 random(p.seed);
    std::normal_distribution<double> noise(0.0, p.noise);
    std::vector<IntensityRows::Level> out(std::size_t(p.width * p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double r2 = (x - p.starX) * (x - p.starX) + (y - p.starY) * (y - p.starY);
            double level =
                p.sky + p.coreAmplitude * std::exp(-r2 / (2 * p.coreSigma * p.coreSigma));
            const double u = x - crossX, v = crossY - y;
            for (int k = 0; k < (p.spikes ? 3 : 0); ++k) {
                const double d = -u * std::sin(angles[k]) + v * std::cos(angles[k]) - offsets[k];
                const double t = u * std::cos(angles[k]) + v * std::sin(angles[k]);
                if (p.spikeLength > 0.0 && std::abs(t) > p.spikeLength)
                    continue;
                const double fade =
                    p.fadeLength > 0.0 ? p.fadeLength / (p.fadeLength + std::abs(t)) : 1.0;
                level +=
                    p.spikeAmplitude * fade * std::exp(-d * d / (2 * p.spikeWidth * p.spikeWidth));
            }
            level = (level + noise(random)) * scale;
            out[std::size_t(y * p.width + x)] =
                IntensityRows::Level(std::clamp(std::round(level), 0.0, double(top)));
        }
    return out;
}

BahtinovMeasure measureAt(const SpikePattern& p, double scale, int top) {
    const std::vector<IntensityRows::Level> levels = renderAt(p, scale, top);
    const IntensityRows rows =
        IntensityRows::fromLevels(p.width, p.height, levels.data(), std::size_t(p.width), top);
    BahtinovOptions options;
    options.referenceAngleDeg = p.middleDeg + 90.0;
    return measureBahtinov(rows, int(std::lround(p.starX)), int(std::lround(p.starY)), options);
}

struct Depth {
    const char* name;
    double scale;
    int top;
};

// Bright spikes, spikes clipped next to a clipped core (its top left out as at 255), faint
// spikes that only their sums show, at a 16-bit camera's levels (x 257) and a 12-bit
// camera's (x 16, top 4095): each reads the 8-bit error within a third of its uncertainty,
// the uncertainty within 15 %; a star without spikes shows none at any depth.
TEST(BahtinovDeep, ACamerasDepthReadsTheSameErrorAsEightBits) {
    struct Case {
        const char* name;
        SpikePattern pattern;
        bool found;
    };
    std::vector<Case> cases;
    SpikePattern bright;
    bright.outerDeg = 18.0;
    bright.middleDeg = 73.0;
    bright.fadeLength = 30.0;
    bright.errorPx = -1.3;
    cases.push_back({"bright spikes", bright, true});
    SpikePattern clipped;
    clipped.outerDeg = 33.0;
    clipped.middleDeg = 300.0;
    clipped.spikeWidth = 1.5;
    clipped.fadeLength = 20.0;
    clipped.spikeAmplitude = 300.0;
    clipped.coreAmplitude = 2000.0;
    clipped.errorPx = 2.4;
    cases.push_back({"clipped spikes and core", clipped, true});
    SpikePattern faint;
    faint.width = faint.height = 300;
    faint.starX = 150.3;
    faint.starY = 149.6;
    faint.coreAmplitude = 100.0;
    faint.sky = 30.0;
    faint.noise = 4.0;
    faint.spikeAmplitude = 8.0; // 2 σ at the star, fading
    faint.fadeLength = 25.0;
    faint.spikeLength = 100.0;
    faint.outerDeg = 22.0;
    faint.middleDeg = 37.0;
    faint.errorPx = 0.8;
    cases.push_back({"faint spikes", faint, true});
    SpikePattern plain = clipped;
    plain.spikes = false;
    cases.push_back({"clipped star without spikes", plain, false});

    const Depth depths[] = {{"16 bits", 257.0, 65535}, {"12 bits", 16.0, 4095}};
    unsigned seed = 300;
    for (Case& c : cases)
        for (int draw = 0; draw < 3; ++draw) {
            c.pattern.seed = seed++;
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << c.pattern.seed);
            const BahtinovMeasure byte = measureAt(c.pattern, 1.0, 255);
            ASSERT_EQ(byte.found(), c.found);
            for (const Depth& d : depths) {
                SCOPED_TRACE(d.name);
                const BahtinovMeasure deep = measureAt(c.pattern, d.scale, d.top);
                ASSERT_EQ(deep.found(), c.found);
                if (!c.found) {
                    EXPECT_EQ(deep.status, BahtinovStatus::NoPattern);
                    continue;
                }
                EXPECT_NEAR(deep.errorPx, byte.errorPx, byte.uncertaintyPx / 3.0);
                EXPECT_NEAR(deep.uncertaintyPx / byte.uncertaintyPx, 1.0, 0.15);
                EXPECT_NEAR(deep.errorPx, c.pattern.errorPx, 3.0 * deep.uncertaintyPx + 0.05);
                EXPECT_NEAR(deep.confidence, byte.confidence, 0.1);
            }
        }
}

// The ceiling is the picture's own top: a 12-bit camera's clipped spikes read at 4095 are
// left out, while the same levels taken as 16-bit values are fitted as if real, and the
// clipped flat tops pull the reading away.
TEST(BahtinovDeep, OnlyThePicturesTopCountsAsSaturated) {
    SpikePattern p;
    p.outerDeg = 30.0;
    p.middleDeg = 20.0;
    p.spikeWidth = 1.5;
    p.spikeAmplitude = 600.0; // clipped over tens of pixels along each spike
    p.coreAmplitude = 3000.0;
    p.errorPx = 1.8;
    p.seed = 77;
    const std::vector<IntensityRows::Level> levels = renderAt(p, 16.0, 4095);
    BahtinovOptions options;
    options.referenceAngleDeg = p.middleDeg + 90.0;
    const int x = int(std::lround(p.starX)), y = int(std::lround(p.starY));
    const auto at = [&](int top) {
        return measureBahtinov(
            IntensityRows::fromLevels(p.width, p.height, levels.data(), std::size_t(p.width), top),
            x, y, options);
    };
    const BahtinovMeasure twelve = at(4095);
    ASSERT_TRUE(twelve.found());
    EXPECT_NEAR(twelve.errorPx, p.errorPx, 0.1);
    const BahtinovMeasure misread = at(65535);
    if (misread.found()) {
        EXPECT_GT(std::abs(misread.errorPx - p.errorPx), std::abs(twelve.errorPx - p.errorPx));
    }
}

} // namespace
} // namespace nuvarel
