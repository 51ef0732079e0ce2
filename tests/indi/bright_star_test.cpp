// A star bright enough to saturate near focus: how much its clipped core swells the HFD that
// the focus run reads, and the whole run on indi_nuvarel_sim with a star 1 to 4 times the
// camera's top at best focus.

#include "IndiServer.h"

#include "capture_simulator/StarField.h"
#include "focus/VCurveRun.h"
#include "indi/IndiClient.h"
#include "indi/IndiFocusHardware.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace nuvarel::indi {
namespace {

using capture_sim::SkyConfig;
using capture_sim::StarField;

constexpr int WaitMs = 30000;
const QString Device = "Nuvarel Simulator";

// The simulator's brightness is the star's peak at best focus in 8-bit levels, sky included;
// its 16-bit frames hold level x 257, so 255 puts the peak at 65535, the camera's top.
constexpr double TopAtFocus = 255.0;

FitsFrame frameOf(const capture_sim::DeepImage& image) {
    FitsFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.pixels.assign(image.pixels.begin(), image.pixels.end());
    return frame;
}

// A focused Moffat star's half-flux diameter: 2 alpha sqrt(2^(1/(beta-1)) - 1), alpha from
// the seeing's FWHM = 2 alpha sqrt(2^(1/beta) - 1).
double moffatHfd(double fwhm, double beta) {
    const double alpha = fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0));
    return 2.0 * alpha * std::sqrt(std::pow(2.0, 1.0 / (beta - 1.0)) - 1.0);
}

// The simulator's star, focused or a little out, brighter and brighter, read as a focus run
// reads it: the HFD counts (saturatedHfdCounts) only while the clipped core swells it by 6 %
// at most, and every star it swells by more than 10 % is left out.
TEST(SaturatedStar, HfdCountsOnlyWhileTheClippedCoreSwellsItLittle) {
    int counted = 0, leftOut = 0;
    for (const double beta : {3.0, 4.5}) {
        for (const double focus : {0.0, 0.1, 0.2}) {
            double unclipped = 0.0;
            for (const double times : {0.9, 1.0, 1.3, 1.5, 2.0, 3.0, 4.0, 8.0}) {
                SCOPED_TRACE("beta " + std::to_string(beta) + ", focus " + std::to_string(focus) +
                             ", peak " + std::to_string(times) + " x the top");
                SkyConfig sky;
                sky.width = 160;
                sky.height = 160;
                sky.stars = 1;
                sky.seeingFwhm = 3.0;
                sky.moffatBeta = beta;
                sky.jitter = 0.0;
                sky.readNoise = 1.0;
                sky.ringRadius = 12.0;
                sky.brightness = sky.skyLevel + (TopAtFocus - sky.skyLevel) * times;
                const StarField field(sky);
                const FitsFrame frame = frameOf(field.render16(0, focus));
                const capture_sim::Star& star = field.stars().front();
                StarMeasurement m;
                const focus::Measured reading =
                    readFocusStar(frame, QPointF(star.x, star.y), 65535.0, false, m);
                ASSERT_TRUE(reading.starFound);
                if (times < 1.0) {
                    EXPECT_FALSE(reading.saturated);
                    unclipped = reading.hfd;
                    continue;
                }
                const double swelling = reading.hfd / unclipped - 1.0;
                if (focus::saturatedHfdCounts(reading)) {
                    ++counted;
                    EXPECT_LE(swelling, 0.06) << "HFD " << reading.hfd << " of " << unclipped
                                              << ", " << reading.clippedPixels << " px clipped";
                } else {
                    ++leftOut;
                    EXPECT_TRUE(reading.saturated);
                }
                if (swelling > 0.10) {
                    EXPECT_FALSE(focus::saturatedHfdCounts(reading))
                        << "HFD " << reading.hfd << " of " << unclipped << ", "
                        << reading.clippedPixels << " px clipped";
                }
            }
        }
    }
    // Both sides of the bound were met.
    EXPECT_GE(counted, 6);
    EXPECT_GE(leftOut, 6);
}

// --- The whole run on our simulator -------------------------------------------------------

// nuvarel-focus against indi_nuvarel_sim, its star set to a brightness and its focuser to a
// start, as a user runs it; the focuser's position read afterwards by a client of its own.
class BrightStarRun : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<test::IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
        connect(client_);
    }

    void connect(IndiClient& client) {
        QString error;
        ASSERT_TRUE(client.connectToServer(server_->address(), &error)) << error.toStdString();
        ASSERT_TRUE(client.waitForDevices({Device}, WaitMs, &error)) << error.toStdString();
        ASSERT_TRUE(client.connectDeviceAndWait(Device, WaitMs, &error)) << error.toStdString();
        ASSERT_TRUE(client.waitUntil(
            [&] {
                return client.property(Device, "SIM_SKY").has_value() &&
                       client.focuserPosition(Device).has_value();
            },
            WaitMs));
    }
    void set(const QString& property, const std::map<QString, double>& values) {
        QString error;
        ASSERT_TRUE(client_.setNumbersAndWait(Device, property, values, WaitMs, &error))
            << property.toStdString() << ": " << error.toStdString();
    }
    void moveTo(int position) {
        QString error;
        ASSERT_EQ(client_.moveFocuserAndWait(Device, position, WaitMs, &error), position)
            << error.toStdString();
    }

    struct Run {
        int exitCode = -1;
        QStringList lines; // standard output
        QString transcript;
        std::optional<int> best;
        std::optional<double> hfd;
        bool bestSaturated = false;
    };
    Run focus() {
        QProcess program;
        program.start(NUVAREL_FOCUS_CLI,
                      {"--server", server_->address(), "--camera", Device, "--focuser", Device,
                       "--exposure", "0.05", "--method", "hfd"});
        EXPECT_TRUE(program.waitForFinished(180000));
        Run run;
        run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        run.lines = out.split('\n', Qt::SkipEmptyParts);
        run.transcript = out + QString::fromUtf8(program.readAllStandardError());
        const auto best = QRegularExpression(R"(^best focus (\d+)  HFD (\d+\.\d\d)(  saturated)?$)",
                                             QRegularExpression::MultilineOption)
                              .match(out);
        if (best.hasMatch()) {
            run.best = best.captured(1).toInt();
            run.hfd = best.captured(2).toDouble();
            run.bestSaturated = !best.captured(3).isEmpty();
        }
        return run;
    }
    // Where the focuser stands now, asked by a client that connects after the run.
    int focuserNow() {
        IndiClient fresh;
        connect(fresh);
        return fresh.focuserPosition(Device).value_or(-1);
    }

    std::unique_ptr<test::IndiServer> server_;
    IndiClient client_;
};

// From 15 000 steps out, with the star under the top at focus (the simulator's default 180),
// at the top, and twice and four times past it, through the obstructed telescope's rings:
// the run ends within 400 steps of best focus every time. Unsaturated, the HFD it ends on is
// the sky's own focused star's; saturated, its lines say so and the HFD is swollen, never
// smaller.
TEST_F(BrightStarRun, EndsAtBestFocusWithTheStarUpToFourTimesTheTop) {
    constexpr int Best = 50000;
    // A Schmidt-Cassegrain's secondary, 0.35 of the diameter: the defocused star a ring with a
    // hole. A driver without the setting draws the sky's own, the same.
    const SkyConfig defaults;
    if (client_.property(Device, "SIM_SCOPE"))
        set("SIM_SCOPE", {{"OBSTRUCTION", 0.35}});
    else
        ASSERT_EQ(defaults.obstruction, 0.35);
    const double seeing = client_.property(Device, "SIM_FOCUS")->numbers.at("SEEING");
    const double trueHfd = moffatHfd(seeing, defaults.moffatBeta);
    struct Case {
        double brightness;
        int start;
    };
    const Case cases[] = {{180, Best + 15000},
                          {TopAtFocus, Best + 15000},
                          {2 * TopAtFocus, Best + 15000},
                          {4 * TopAtFocus, Best + 15000},
                          {4 * TopAtFocus, Best - 15000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("brightness " + std::to_string(c.brightness) + " from " +
                     std::to_string(c.start));
        set("SIM_SKY", {{"BRIGHTNESS", c.brightness}});
        set("SIM_FOCUS", {{"BEST_POSITION", Best}});
        moveTo(c.start);
        const Run run = focus();
        ASSERT_EQ(run.exitCode, 0) << run.transcript.toStdString();
        ASSERT_TRUE(run.best && run.hfd) << run.transcript.toStdString();
        EXPECT_LE(std::abs(*run.best - Best), 400) << run.transcript.toStdString();
        EXPECT_EQ(focuserNow(), *run.best);
        const bool saturated = run.transcript.contains("  saturated");
        if (c.brightness < TopAtFocus) {
            EXPECT_FALSE(saturated) << run.transcript.toStdString();
            EXPECT_NEAR(*run.hfd, trueHfd, 0.05 * trueHfd) << run.transcript.toStdString();
        } else if (c.brightness > TopAtFocus) {
            EXPECT_TRUE(run.bestSaturated) << run.transcript.toStdString();
            EXPECT_GT(*run.hfd, trueHfd) << run.transcript.toStdString();
        }
        std::printf("HFD run, star %.0f of 255 at focus, from %d: ended at %d (best %d), HFD %.2f "
                    "(the sky's %.2f)%s, %lld exposures\n",
                    c.brightness, c.start, *run.best, Best, *run.hfd, trueHfd,
                    saturated ? ", saturated near focus" : "",
                    static_cast<long long>(run.lines.size()) - 1);
    }
}

} // namespace
} // namespace nuvarel::indi
