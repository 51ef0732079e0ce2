#include "analysis/star/FocusReading.h"
#include "analysis/star/FocusTrend.h"
#include "capture_simulator/StarField.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nuvarel::capture_sim::GreyImage;
using nuvarel::capture_sim::SkyConfig;
using nuvarel::capture_sim::StarField;

struct Step {
    double focus;
    double hfd;
    bool pastBest;
};

// The simulator's focuser stepped from one side of focus through best focus to the other
// (position 0 is its true best focus), each frame measured at the star's place as a timer
// tick would, and the HFDs kept in a trend.
std::vector<Step> sweep(const StarField& field, double from, double to, std::int64_t& frame,
                        nuvarel::FocusTrend& trend) {
    const nuvarel::capture_sim::Star& star = field.stars().front();
    nuvarel::FocusReader reader;
    std::vector<Step> steps;
    const int count = int(std::lround(std::abs(to - from) / 0.1));
    for (int i = 0; i <= count; ++i) {
        const double focus = from + (to - from) * i / count;
        const GreyImage image = field.render(frame++, focus);
        const auto rows = nuvarel::IntensityRows::fromGrey(image.width, image.height,
                                                           image.pixels.data(), image.width);
        const nuvarel::FocusReading r =
            reader.read(rows, int(std::lround(star.x)), int(std::lround(star.y)));
        EXPECT_TRUE(r.star.found()) << "focus " << focus;
        trend.add(r.star.hfd, 0);
        steps.push_back({focus, r.star.hfd, trend.pastBest()});
    }
    return steps;
}

std::size_t lowest(const std::vector<Step>& steps) {
    return std::size_t(
        std::min_element(steps.begin(), steps.end(),
                         [](const Step& a, const Step& b) { return a.hfd < b.hfd; }) -
        steps.begin());
}

SkyConfig oneStar(double seeingFwhm) {
    SkyConfig config;
    config.width = 320;
    config.height = 240;
    config.stars = 1;
    config.brightness = 230; // the core just below the top at best focus
    config.seeingFwhm = seeingFwhm;
    return config;
}

TEST(FocusVCurve, LowestPointWithinOneStepOfBestFocusAndPastBestOnTheWayOut) {
    const StarField field(oneStar(3.5));
    std::int64_t frame = 0;
    nuvarel::FocusTrend trend;

    const std::vector<Step> in = sweep(field, 1.0, -1.0, frame, trend);
    const std::size_t best = lowest(in);
    EXPECT_LE(std::abs(in[best].focus), 0.1 + 1e-9);
    // A V: far out of focus the star is several times its focused size.
    EXPECT_GT(in.front().hfd, 3 * in[best].hfd);
    EXPECT_GT(in.back().hfd, 3 * in[best].hfd);
    for (std::size_t i = 0; i <= best; ++i)
        EXPECT_FALSE(in[i].pastBest) << "focus " << in[i].focus;
    const auto cue = std::find_if(in.begin() + std::ptrdiff_t(best), in.end(),
                                  [](const Step& s) { return s.pastBest; });
    ASSERT_NE(cue, in.end());
    EXPECT_LE(std::abs(cue->focus), 0.5) << "the cue comes soon after the best";

    // And back: the same V from the other side.
    trend.reset();
    const std::vector<Step> back = sweep(field, -1.0, 1.0, frame, trend);
    EXPECT_LE(std::abs(back[lowest(back)].focus), 0.1 + 1e-9);
    EXPECT_TRUE(back.back().pastBest);
}

// A short-focus rig under good seeing: at best focus the star is little more than a pixel
// across, and the sharpest frames must still read the smallest HFD.
TEST(FocusVCurve, SharpSeeingStillHasItsLowestPointAtBestFocus) {
    const StarField field(oneStar(1.2));
    std::int64_t frame = 0;
    nuvarel::FocusTrend trend;
    const std::vector<Step> steps = sweep(field, 0.6, -0.6, frame, trend);
    EXPECT_LE(std::abs(steps[lowest(steps)].focus), 0.1 + 1e-9);
}

} // namespace
