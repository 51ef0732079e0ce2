#include "analysis/bahtinov/Bahtinov.h"
#include "capture_simulator/StarField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace nuvarel::capture_sim {
namespace {

// The focuser stepped from inside focus through best focus to outside, as a hand turns it:
// the measured error follows the middle spike's true offset and crosses zero within one
// step of best focus, on a faint star as on a bright, clipped one and with the mask turned.
// The faint star's spikes fade into the noise further out than 0.4.
TEST(CaptureSimBahtinov, TheErrorCrossesZeroWithinOneStepOfBestFocus) {
    struct Case {
        double brightness;
        double middleSideDeg;
        std::uint64_t seed;
        int steps; // each side of best focus
    };
    constexpr double Step = 0.1;
    for (const Case c : {Case{200, 110, 1, 4}, Case{2000, 110, 2, 10}, Case{2000, 237, 3, 10}}) {
        SCOPED_TRACE(::testing::Message() << "brightness " << c.brightness << ", mask at "
                                          << c.middleSideDeg << " degrees");
        SkyConfig sky;
        sky.brightness = c.brightness;
        sky.seed = c.seed;
        sky.mask.on = true;
        sky.mask.middleSideDeg = c.middleSideDeg;
        const StarField field(sky);
        const Star& star = field.stars()[0];
        BahtinovOptions options;
        options.referenceAngleDeg = c.middleSideDeg;

        std::optional<double> crossing;
        std::optional<std::pair<double, double>> last; // focus, error
        for (int k = -c.steps; k <= c.steps; ++k) {
            const double focus = k * Step;
            SCOPED_TRACE(::testing::Message() << "focus " << focus);
            const GreyImage frame = field.render(k + c.steps, focus);
            const IntensityRows rows = IntensityRows::fromGrey(
                frame.width, frame.height, frame.pixels.data(), std::size_t(frame.width));
            const BahtinovMeasure m =
                measureBahtinov(rows, int(std::lround(star.x)), int(std::lround(star.y)), options);
            ASSERT_TRUE(m.found());
            // Behind the focus the middle spike lies towards the mask's middle-slit half.
            EXPECT_NEAR(m.errorPx, field.bahtinovOffset(focus), 0.15);
            if (last && (last->second < 0.0) != (m.errorPx < 0.0))
                crossing = last->first +
                           Step * last->second / (last->second - m.errorPx); // linear between
            last = {focus, m.errorPx};
        }
        ASSERT_TRUE(crossing);
        EXPECT_LE(std::abs(*crossing), Step);
    }
}

TEST(CaptureSimBahtinov, MaskSettingsOutOfRangeAreRefused) {
    SkyConfig sky;
    sky.mask.on = true;
    sky.mask.length = 0.0;
    EXPECT_THROW(StarField{sky}, std::invalid_argument);
    sky.mask.on = false; // nothing of the mask matters without it
    EXPECT_NO_THROW(StarField{sky});
}

} // namespace
} // namespace nuvarel::capture_sim
