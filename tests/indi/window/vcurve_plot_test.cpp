// The V-curve plot's samples as drawn: a sample of a saturated star is hollow, red while its
// HFD counts in the fit and grey once its flat top left it out.

#include "ui/VCurvePlot.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using nuvarel::focus::FocusSample;

// Pixels of the plot drawn in the samples' red (the only red on a plot without a fit or a
// chosen position), and in the grey of a sample left out, inside the plot's area.
struct Ink {
    int red = 0;
    int grey = 0;
};

Ink inkOf(const std::vector<FocusSample>& samples) {
    VCurvePlot plot;
    plot.resize(plot.sizeHint());
    plot.setCurve(samples, std::nullopt, std::nullopt);
    const QImage image = plot.grab().toImage();
    Ink ink;
    // Inside the frame drawn 44 px from the left, 10 from the top and right, 28 from the
    // bottom, so neither the frame nor the labels count.
    for (int y = 12; y < image.height() - 30; ++y) {
        for (int x = 46; x < image.width() - 12; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.red += c.red() > 120 && c.green() < 90 && c.blue() < 90;
            ink.grey += std::abs(c.red() - c.green()) <= 3 && std::abs(c.green() - c.blue()) <= 3 &&
                        c.red() < 200;
        }
    }
    return ink;
}

TEST(VCurvePlot, SaturatedSamplesAreHollowAndGreyWhenLeftOutOfTheFit) {
    const auto samples = [](bool saturated, bool counted) {
        return std::vector<FocusSample>{{40000, 8.0, 0.2, false, true},
                                        {50000, 4.0, 0.1, saturated, counted},
                                        {60000, 8.0, 0.2, false, true}};
    };
    const Ink plain = inkOf(samples(false, true));
    const Ink counted = inkOf(samples(true, true));
    const Ink leftOut = inkOf(samples(true, false));
    // Two filled markers and a third: filled, hollow red, hollow grey.
    ASSERT_GT(plain.red, 0);
    EXPECT_LT(counted.red, plain.red);
    EXPECT_GT(counted.red, leftOut.red);
    EXPECT_GT(leftOut.grey, counted.grey);
    // The two unsaturated markers alone are all the red left.
    EXPECT_EQ(inkOf({samples(false, true)[0], samples(false, true)[2]}).red, leftOut.red);
}

} // namespace
