#include "RingStars.h"
#include "analysis/star/StarMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

// Defocused stars as telescopes show them: the aperture's image, a disc or a ring with a
// hole, blurred by the seeing, its brightness uneven, crossed by spider vanes, with photon
// and read noise (the capture simulator's optics). Each is one star, measured at the
// picture's 8 bits and at a camera's 16, its HFD that of the light without noise.
namespace {

using nuvarel::IntensityRows;
using nuvarel::StarMeasurement;
using nuvarel::capture_sim::SkyConfig;
using nuvarel::capture_sim::StarField;
using rings::Ring;
using Status = StarMeasurement::Status;

struct Reading {
    StarMeasurement eight, deep;
    double exact = 0;
};

// The star measured from its centre (a ring's dark hole) on both depths.
Reading readRing(const Ring& r, std::uint64_t seed = 1) {
    const SkyConfig sky = rings::ringSky(r, seed);
    const StarField field(sky);
    Reading out;
    out.exact = rings::exactHfd(sky);
    const int x = int(std::lround(field.stars()[0].x)), y = int(std::lround(field.stars()[0].y));
    const auto grey = field.render(0, 1.0);
    out.eight = nuvarel::measureStar(
        IntensityRows::fromGrey(grey.width, grey.height, grey.pixels.data(), grey.width), x, y);
    const auto deep = field.render16(0, 1.0);
    out.deep = nuvarel::measureStar(
        IntensityRows::fromLevels(deep.width, deep.height, deep.pixels.data(), deep.width, 65535),
        x, y);
    return out;
}

void expectOneStar(const Reading& reading) {
    const double tolerance = std::max(0.05 * reading.exact, 0.3);
    for (const auto& [depth, m] : {std::pair{"8 bits", reading.eight}, {"16 bits", reading.deep}}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(m.status, Status::Found);
        EXPECT_NEAR(m.hfd, reading.exact, tolerance);
    }
}

TEST(StarRing, EveryTelescopesDefocusedStarIsOneStarOfItsHfd) {
    for (double obstruction : {0.0, 0.35, 0.45})
        for (double diameter : {10.0, 25.0, 50.0})
            for (double unevenness : {0.0, 0.3, 0.5}) {
                const Ring r{obstruction, diameter, unevenness};
                SCOPED_TRACE(testing::Message() << r);
                expectOneStar(readRing(r));
            }
}

// Rings from the smallest to the largest a focusing run meets, through reflectors with
// three and four vanes, collimated or not, their light speckled.
TEST(StarRing, SpiderVanesAnOffCentreHoleAndSpeckleKeepItOneStar) {
    const Ring rings[] = {
        {0.35, 3, 0.4},
        {0.2, 6, 0.3, 4},
        {0.35, 25, 0.3, 4, 0.0, 0.3},
        {0.3, 30, 0.4, 3, 0.1},
        {0.45, 40, 0.5, 4, 0.1, 0.3},
        {0.25, 60, 0.5, 4, 0.15, 0.3},
        {0.45, 60, 0.3, 0, 0.0, 0.5},
    };
    for (const Ring& r : rings)
        for (std::uint64_t seed : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << r << ", seed " << seed);
            expectOneStar(readRing(r, seed));
        }
}

} // namespace
