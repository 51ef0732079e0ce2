#include "SyntheticStars.h"
#include "analysis/star/StarMeasure.h"
#include "capture_simulator/StarField.h"

#include <gtest/gtest.h>

// The star measured where focusing happens: beside other stars, among hot pixels, near the
// picture's edge and away from the scan row.
namespace {

using nuvarel::StarMeasurement;
using Status = StarMeasurement::Status;

StarMeasurement measureAt(const std::vector<std::uint8_t>& pixels, int width, int height, int x,
                          int y) {
    return nuvarel::measureStar(stars::rows(pixels, width, height), x, y);
}

// A companion as bright, or three times fainter, at growing distances: "blended" while the
// two stars' light meets high on their slopes, the star's own HFD from 12 px apart (three
// FWHMs) on, never a number that belongs to neither.
TEST(StarCrowding, ACompanionLeavesTheHfdOrSaysBlended) {
    const int size = 140;
    const double cx = 70.3, cy = 69.6;
    const auto alone =
        stars::Frame(size, size, 25).add(stars::gaussian(2, 180), cx, cy).pixels(2, 4);
    const double hfd = measureAt(alone, size, size, 70, 70).hfd;
    for (double share : {1.0, 1.0 / 3})
        for (auto [distance, expected] : {std::pair{6.0, Status::Blended},
                                          {8.0, Status::Blended},
                                          {12.0, Status::Found},
                                          {16.0, Status::Found}})
            for (double angle : {0.0, 2.2}) {
                SCOPED_TRACE(testing::Message() << "share " << share << ", " << distance << " px");
                const auto pixels =
                    stars::Frame(size, size, 25)
                        .add(stars::gaussian(2, 180), cx, cy)
                        .add(stars::gaussian(2, 180 * share), cx + distance * std::cos(angle),
                             cy + distance * std::sin(angle))
                        .pixels(2, 4);
                const StarMeasurement m = measureAt(pixels, size, size, 70, 70);
                ASSERT_EQ(m.status, expected);
                if (expected != Status::Found)
                    continue;
                EXPECT_NEAR(m.hfd / hfd, 1.0, 0.05);
                EXPECT_NEAR(m.x, cx, 0.5);
            }
}

// A neighbour 22 px off whose light barely meets the star's is no reason to say "blended",
// whatever crowds the neighbour on its far side: the saddle that counts is the one between
// the neighbour and the star, not the one between the neighbour and a third star.
TEST(StarCrowding, OnlyTheSaddleAgainstTheStarCounts) {
    const int size = 150;
    const double cx = 40.3, cy = 74.6;
    const auto frame = [&](int neighbours) {
        stars::Frame f(size, size, 25);
        f.add(stars::gaussian(4, 180), cx, cy);
        if (neighbours >= 1)
            f.add(stars::gaussian(4, 180), cx + 22, cy + 1);
        if (neighbours >= 2) // 12 px beyond the neighbour: their saddle stands at 60 %
            f.add(stars::gaussian(4, 180), cx + 34, cy - 1);
        return f.pixels(1.5, 8);
    };
    const StarMeasurement alone = measureAt(frame(0), size, size, 40, 75);
    ASSERT_TRUE(alone.found());
    for (int neighbours : {1, 2}) {
        SCOPED_TRACE(testing::Message() << neighbours << " neighbours");
        const StarMeasurement m = measureAt(frame(neighbours), size, size, 40, 75);
        ASSERT_EQ(m.status, Status::Found);
        EXPECT_NEAR(m.hfd / alone.hfd, 1.0, 0.03);
        EXPECT_NEAR(m.x, cx, 0.3);
    }
}

// A defocused star, a ring, with a companion half as bright 12 px away: once the rings touch
// the flooding merges the two, and the HFD and centre must still be the star's own, as
// measured on the same frame without the companion.
TEST(StarCrowding, ADefocusedStarKeepsItsHfdWhenACompanionMergesIntoIt) {
    const auto measureFrame = [](double companion, int frame, double focus) {
        nuvarel::capture_sim::SkyConfig sky;
        sky.brightness = 180;
        sky.seeingFwhm = 3;
        sky.readNoise = 1;
        sky.hotPixels = 20;
        sky.companionDistance = companion;
        const nuvarel::capture_sim::StarField field(sky);
        const auto image = field.render16(frame, focus);
        const auto& star = field.stars().front();
        return std::pair{nuvarel::measureStar(nuvarel::IntensityRows::fromLevels(
                                                  image.width, image.height, image.pixels.data(),
                                                  image.width, 65535),
                                              int(std::lround(star.x)), int(std::lround(star.y))),
                         star};
    };
    // Sharp, separated, rings just touching, overlapping, each ring through the other's centre.
    for (double defocus : {0.0, 0.3, 0.45, 0.6, 0.8, 1.0})
        for (double sign : {-1.0, 1.0})
            for (int frame : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "focus " << sign * defocus << ", frame " << frame);
                const auto [alone, star] = measureFrame(0.0, frame, sign * defocus);
                ASSERT_TRUE(alone.found());
                EXPECT_NEAR(alone.x, star.x, 1.0);
                EXPECT_NEAR(alone.y, star.y, 1.0);
                const StarMeasurement paired = measureFrame(12.0, frame, sign * defocus).first;
                ASSERT_TRUE(paired.found() || paired.status == Status::Blended);
                EXPECT_NEAR(paired.hfd / alone.hfd, 1.0, 0.05);
                EXPECT_LT(std::hypot(paired.x - alone.x, paired.y - alone.y), 1.0);
            }
}

// Hot single pixels, pairs and the 2 x 2 blobs of a debayered frame: alone on the sky they
// are no star; on a star's wing they neither swell its HFD nor saturate it.
TEST(StarCrowding, HotClustersAreNoStarsAndStayOutOfTheStar) {
    using Cluster = std::vector<std::pair<int, int>>;
    const Cluster clusters[] = {
        {{0, 0}}, {{0, 0}, {1, 0}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    const int size = 120;
    const auto sky = stars::Frame(size, size, 30).pixels(3, 5);
    const auto star =
        stars::Frame(size, size, 30).add(stars::gaussian(2.5, 170), 60.3, 59.8).pixels(3, 5);
    const double hfd = measureAt(star, size, size, 60, 60).hfd;
    for (const Cluster& cluster : clusters)
        for (int level : {255, 160}) {
            SCOPED_TRACE(testing::Message() << cluster.size() << " hot pixels at " << level);
            auto onSky = sky;
            for (auto [dx, dy] : cluster)
                onSky[std::size_t(50 + dy) * size + std::size_t(50 + dx)] = std::uint8_t(level);
            EXPECT_EQ(measureAt(onSky, size, size, 50, 50).status, Status::HotPixel);
            for (auto [hx, hy] : {std::pair{66, 60}, {57, 64}, {60, 52}}) {
                auto onStar = star;
                for (auto [dx, dy] : cluster)
                    onStar[std::size_t(hy + dy) * size + std::size_t(hx + dx)] =
                        std::uint8_t(level);
                const StarMeasurement m = measureAt(onStar, size, size, 60, 60);
                ASSERT_TRUE(m.found()) << hx << ", " << hy << " status " << int(m.status);
                EXPECT_NEAR(m.hfd / hfd, 1.0, 0.03) << hx << ", " << hy;
                EXPECT_EQ(m.saturated, 0) << hx << ", " << hy;
            }
        }
}

// The FWHM belongs to the star the HFD measures, whichever row the scan point is on.
TEST(StarCrowding, FwhmThroughTheStarsCentreFromARowBesideIt) {
    const int size = 120;
    const auto pixels =
        stars::Frame(size, size, 20).add(stars::gaussian(2, 200), 60.4, 60.2).pixels(1, 6);
    for (int offset : {4, 6, 10, 17, 25}) {
        const StarMeasurement m = measureAt(pixels, size, size, 60, 60 + offset);
        ASSERT_TRUE(m.found()) << offset;
        ASSERT_TRUE(m.fwhm) << offset;
        EXPECT_NEAR(*m.fwhm / stars::gaussianHfd(2), 1.0, 0.1) << offset;
    }
}

// A star a few pixels from each edge: cut by it, it says so; whole, its HFD is its own. Its
// light stands above the footprint's threshold out to some 6.5 px from its centre.
TEST(StarCrowding, AStarAtTheEdgeSaysSoOrIsWhole) {
    const int size = 100;
    const auto centred =
        stars::Frame(size, size, 20).add(stars::gaussian(2, 200), 50.3, 49.6).pixels(1.5, 2);
    const double hfd = measureAt(centred, size, size, 50, 50).hfd;
    for (auto [gap, expected] : {std::pair{2.0, Status::Edge},
                                 {3.0, Status::Edge},
                                 {5.0, Status::Edge},
                                 {8.0, Status::Found},
                                 {12.0, Status::Found}})
        for (auto [ex, ey] : {std::pair{0, 1}, {1, 0}, {2, 1}, {1, 2}}) {
            // ex, ey: 0 near the low edge, 2 near the high one, 1 in the middle.
            const double cx = ex == 0 ? gap : ex == 2 ? size - 1 - gap : 50.3;
            const double cy = ey == 0 ? gap : ey == 2 ? size - 1 - gap : 49.6;
            const auto pixels =
                stars::Frame(size, size, 20).add(stars::gaussian(2, 200), cx, cy).pixels(1.5, 2);
            const StarMeasurement m =
                measureAt(pixels, size, size, int(std::lround(cx)), int(std::lround(cy)));
            SCOPED_TRACE(testing::Message() << "star at " << cx << ", " << cy);
            ASSERT_EQ(m.status, expected);
            if (expected == Status::Found) {
                EXPECT_NEAR(m.hfd / hfd, 1.0, 0.05);
            }
        }
}

} // namespace
