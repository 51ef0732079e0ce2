// The automatic focus over INDI in this process: the star choice on frames built here, and a
// whole run through IndiFocusHardware against the real indiserver and INDI's simulators.

#include "FocusSimulators.h"

#include "focus/VCurveRun.h"
#include "indi/IndiFocusHardware.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace nuvarel::indi {
namespace {

using namespace std::chrono_literals;
using test::FocusCamera;
using test::FocusFocuser;

// --- The star choice -----------------------------------------------------------------------

struct SyntheticStar {
    double x, y;
    double peak;        // above the sky
    double sigma = 2.0; // px; 0: one hot pixel
};

// A 16-bit-like frame: sky 1000 with noise 10, Gaussian stars, every value cut at `clip`.
FitsFrame syntheticFrame(const std::vector<SyntheticStar>& stars, float clip, float sky = 1000,
                         float noise = 10) {
    FitsFrame frame;
    frame.width = 400;
    frame.height = 300;
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0, noise);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            double v = sky + gauss(random);
            for (const SyntheticStar& s : stars) {
                const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                if (s.sigma == 0)
                    v += r2 < 0.25 ? s.peak : 0;
                else
                    v += s.peak * std::exp(-r2 / (2 * s.sigma * s.sigma));
            }
            frame.pixels.push_back(std::min(std::round(float(v)), clip));
        }
    }
    return frame;
}

TEST(PickFocusStar, TakesTheBrightestStarThatIsWholeAloneAndUnsaturated) {
    struct Case {
        const char* what;
        std::vector<SyntheticStar> stars;
        float clip;
        double cameraTop;
        std::optional<QPointF> expected;
    };
    const SyntheticStar good{300.4, 200.6, 8000};
    const std::vector<Case> cases = {
        {"a star alone", {good}, 65535, 65535, QPointF(300.4, 200.6)},
        {"a brighter one clipped at the camera's top",
         {{100.3, 100.2, 90000}, good},
         65535,
         65535,
         QPointF(300.4, 200.6)},
        // A sensor full below its nominal range: a flat top at the frame's brightest value.
        {"a brighter one clipped below the camera's top",
         {{100.3, 100.2, 90000}, good},
         50000,
         65535,
         QPointF(300.4, 200.6)},
        {"a brighter one on the edge",
         {{8.2, 150.5, 30000}, good},
         65535,
         65535,
         QPointF(300.4, 200.6)},
        {"a brighter hot pixel", {{200, 100, 50000, 0}, good}, 65535, 65535, QPointF(300.4, 200.6)},
        {"two unsaturated stars: the brighter",
         {{100.3, 100.2, 20000}, good},
         65535,
         65535,
         QPointF(100.3, 100.2)},
        {"only sky", {}, 65535, 65535, std::nullopt},
        {"only a saturated star", {{100.3, 100.2, 90000}}, 65535, 65535, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picked = pickFocusStar(syntheticFrame(c.stars, c.clip), c.cameraTop);
        ASSERT_EQ(picked.has_value(), c.expected.has_value());
        if (picked) {
            EXPECT_NEAR(picked->x(), c.expected->x(), 0.5);
            EXPECT_NEAR(picked->y(), c.expected->y(), 0.5);
        }
    }
}

TEST(PickFocusStar, ReadsAnEightBitCamerasTopAsItsCeiling) {
    // 8-bit values, where the flat top of a broad unsaturated star repeats its brightest
    // value on several pixels; only the camera's top counts as saturation.
    const SyntheticStar broad{250.4, 150.6, 150.3, 16.0};
    for (const auto& stars : {std::vector<SyntheticStar>{{100.3, 100.2, 600}, broad},
                              std::vector<SyntheticStar>{broad}}) {
        SCOPED_TRACE(stars.size());
        const auto picked = pickFocusStar(syntheticFrame(stars, 255, 20, 0.1f), 255);
        ASSERT_TRUE(picked);
        EXPECT_NEAR(picked->x(), 250.4, 0.5);
        EXPECT_NEAR(picked->y(), 150.6, 0.5);
    }
}

// --- A whole run ---------------------------------------------------------------------------

TEST(IndiFocusHardware, RunFromFarInsideEndsAtTheSimulatorsBestFocus) {
    constexpr int Best = 62000;
    constexpr int Start = Best - 15000;
    test::IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, Best, Start);
    if (HasFatalFailure())
        return;

    IndiFocusHardware hardware(client, FocusCamera, FocusFocuser, {test::FocusExposure});
    const FrameHandle whole = hardware.wholeFrame(20s);
    ASSERT_EQ(whole->width, 1280);
    const auto star = pickFocusStar(*whole, hardware.cameraTop());
    ASSERT_TRUE(star);
    EXPECT_NEAR(star->x(), test::FocusStarX, 1.5);
    EXPECT_NEAR(star->y(), test::FocusStarY, 1.5);
    ASSERT_TRUE(hardware.aimAt(*whole, *star, 30s).found());
    // From now on only a square around the star is read out.
    const auto subframe = client.property(FocusCamera, "CCD_FRAME");
    ASSERT_TRUE(subframe);
    EXPECT_LT(subframe->numbers.at("WIDTH"), 1280);

    const auto limits = client.focuserLimits(FocusFocuser);
    ASSERT_TRUE(limits);
    focus::VCurveSettings settings;
    settings.minPosition = limits->minimum;
    settings.maxPosition = limits->maximum;
    focus::VCurveRun run(hardware.focuserPosition(), settings);
    std::vector<std::string> lines;
    QElapsedTimer clock;
    clock.start();
    const auto outcome = focus::runFocus(
        hardware, run, [&](std::string_view line) { lines.emplace_back(line); }, {30s, 20s});
    const double seconds = clock.elapsed() / 1000.0;
    std::string transcript;
    for (const auto& l : lines)
        transcript += l + "\n";
    const auto* done = std::get_if<focus::Finished>(&outcome);
    ASSERT_TRUE(done) << transcript;
    std::cout << "[ focus run ] from " << Start << " to " << done->best << " (best " << Best
              << "): " << run.exposures() << " exposures, " << seconds << " s\n";
    RecordProperty("exposures", run.exposures());
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_LE(std::abs(done->best - Best), 400) << transcript;

    // The star as sharp as the simulator makes it.
    EXPECT_NEAR(done->hfd, test::FocusedStarHfd, 0.05 * test::FocusedStarHfd) << transcript;
    // The star followed is the chosen one, where it was.
    EXPECT_NEAR(hardware.star().x(), test::FocusStarX, 1.5);
    EXPECT_NEAR(hardware.star().y(), test::FocusStarY, 1.5);

    EXPECT_TRUE(hardware.restoreCamera(30s));
    EXPECT_EQ(client.property(FocusCamera, "CCD_FRAME")->numbers.at("WIDTH"), 1280);
}

// The process of one of the server's drivers. Both simulators' names share the 15 characters
// the kernel keeps of a program's name, so the command line tells them apart.
qint64 driverProcess(const test::IndiServer& server, const QString& program) {
    const auto field = [](const QString& path, int index) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QString line = QString::fromUtf8(file.readAll());
        return line.mid(line.lastIndexOf(')') + 2).split(' ').value(index);
    };
    const qint64 sibling = server.driverPid(program);
    const QString parent = field(QString("/proc/%1/stat").arg(sibling), 1);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (sibling == 0 || field("/proc/" + entry + "/stat", 1) != parent ||
            !cmdline.open(QIODevice::ReadOnly))
            continue;
        if (QString::fromUtf8(cmdline.readAll().split('\0').value(0)) == program)
            return entry.toLongLong();
    }
    return 0;
}

// A driver that stops answering while the server stands: the call gives up at its deadline
// with a fault of that device, named in the message.
TEST(IndiFocusHardware, DeviceThatStopsAnsweringIsAFaultOfThatDevice) {
    test::IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, 40000, 30000);
    if (HasFatalFailure())
        return;
    IndiFocusHardware hardware(client, FocusCamera, FocusFocuser, {test::FocusExposure});
    struct Case {
        QString driver;
        focus::Device device;
        QString name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"indi_simulator_ccd", focus::Device::Camera, FocusCamera, [&] { hardware.expose(2s); }},
        {"indi_simulator_focus", focus::Device::Focuser, FocusFocuser,
         [&] { hardware.moveFocuser(31000, 2s); }},
        // The way back after that: not another whole deadline for a focuser that just let
        // one run out (5 s at most).
        {"indi_simulator_focus", focus::Device::Focuser, FocusFocuser,
         [&] {
             QElapsedTimer clock;
             clock.start();
             try {
                 hardware.moveFocuser(30000, 60s);
             } catch (const focus::HardwareFault&) {
                 EXPECT_LT(clock.elapsed(), 30000);
                 throw;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver.toStdString());
        const qint64 driver = driverProcess(server, c.driver);
        ASSERT_NE(driver, 0);
        ::kill(pid_t(driver), SIGSTOP);
        std::optional<focus::HardwareFault> fault;
        try {
            c.call();
        } catch (const focus::HardwareFault& f) {
            fault = f;
        }
        ::kill(pid_t(driver), SIGCONT);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->device(), c.device);
        EXPECT_TRUE(QString(fault->what()).contains(c.name)) << fault->what();
    }
}

} // namespace
} // namespace nuvarel::indi
