// indi_nuvarel_sim, the capture simulator's sky as an INDI camera and focuser, run by the real
// indiserver, set with INDI's own indi_setprop and read through Nuvarel's client.

#include "FocusSimulators.h"
#include "IndiServer.h"

#include "capture_simulator/StarField.h"
#include "indi/IndiClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTest>
#include <baseclient.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <indipropertyblob.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>

namespace nuvarel::indi {
namespace {

using capture_sim::DeepImage;
using capture_sim::SkyConfig;
using capture_sim::StarField;
using test::IndiServer;

constexpr int WaitMs = 30000;
constexpr double Exposure = 0.05; // seconds
const QString Device = "Nuvarel Simulator";

// The driver's sky before anything is set: a 640 x 480 frame, a 180-level star at 3 px
// seeing, read noise of one level.
SkyConfig defaultSky() {
    SkyConfig sky;
    sky.width = 640;
    sky.height = 480;
    sky.brightness = 180;
    sky.seeingFwhm = 3.0;
    sky.readNoise = 1.0;
    sky.seed = 1;
    return sky;
}

// The sky's focus at a focuser position with best focus at `best`: 20000 steps a full ring.
double focusAt(double skyPosition, double best = 50000) {
    return (skyPosition - best) / 20000.0;
}

// A window of the whole frame, binned, each binned pixel the rounded mean of its bin.
DeepImage readOut(const DeepImage& full, const QRect& window, int bin) {
    DeepImage out{window.width() / bin, window.height() / bin, {}};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            double sum = 0;
            for (int dy = 0; dy < bin; ++dy)
                for (int dx = 0; dx < bin; ++dx)
                    sum += full.at(window.x() + x * bin + dx, window.y() + y * bin + dy);
            out.pixels.push_back(static_cast<std::uint16_t>(std::floor(sum / (bin * bin) + 0.5)));
        }
    }
    return out;
}

// The first pixel where two frames differ, for a message; empty when they are the same.
// `scale` takes a float frame's 0..1 back to the levels.
std::string difference(const FitsFrame& frame, const DeepImage& expected, double scale = 1) {
    if (frame.width != expected.width || frame.height != expected.height)
        return "size " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               ", expected " + std::to_string(expected.width) + " x " +
               std::to_string(expected.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (std::lround(frame.at(x, y) * scale) != expected.at(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(frame.at(x, y) * scale) + ", expected " +
                       std::to_string(expected.at(x, y));
    return {};
}

// A server running the driver alone, and a client connected to the device.
class SimDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
        QString error;
        ASSERT_TRUE(client_.connectToServer(server_->address(), &error)) << error.toStdString();
        ASSERT_TRUE(client_.waitForDevices({Device}, WaitMs, &error)) << error.toStdString();
        ASSERT_TRUE(client_.connectDeviceAndWait(Device, WaitMs, &error)) << error.toStdString();
        ASSERT_TRUE(client_.waitUntil(
            [&] { return client_.property(Device, "SIM_FRAME").has_value(); }, WaitMs));
    }

    // indi_setprop, as a user runs it: "SIM_FOCUS.BACKLASH=2000" or "P.A;B=1;2".
    void setprop(const QString& assignment) {
        QProcess tool;
        tool.start(NUVAREL_INDI_SETPROP,
                   {"-p", QString::number(server_->port()), Device + "." + assignment});
        ASSERT_TRUE(tool.waitForFinished(WaitMs));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    // A number read fresh from the server by indi_getprop, not from the client's cache.
    double getprop(const QString& element) {
        QProcess tool;
        tool.start(QFileInfo(NUVAREL_INDI_SETPROP).dir().filePath("indi_getprop"),
                   {"-p", QString::number(server_->port()), "-1", Device + "." + element});
        EXPECT_TRUE(tool.waitForFinished(WaitMs));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        bool ok = false;
        const double value = out.toDouble(&ok);
        EXPECT_TRUE(ok) << element.toStdString() << " read \"" << out.toStdString() << "\"";
        return value;
    }
    // Until the client sees a number element at `value`.
    void waitForNumber(const QString& property, const QString& element, double value) {
        ASSERT_TRUE(client_.waitUntil(
            [&] {
                const auto p = client_.property(Device, property);
                return p && p->numbers.count(element) && p->numbers.at(element) == value;
            },
            WaitMs))
            << property.toStdString() << "." << element.toStdString() << " never became " << value;
    }
    double number(const QString& property, const QString& element) const {
        return client_.property(Device, property)->numbers.at(element);
    }
    // The next exposure renders frame `index`.
    void nextFrame(int index) {
        QString error;
        ASSERT_TRUE(client_.setNumbersAndWait(Device, "SIM_FRAME", {{"NEXT", double(index)}},
                                              WaitMs, &error))
            << error.toStdString();
    }
    FrameHandle expose() {
        QString error;
        FrameHandle frame = client_.exposeAndWait(Device, Exposure, WaitMs, &error);
        EXPECT_TRUE(frame) << error.toStdString() << server_->log().toStdString();
        return frame;
    }
    void moveTo(int position) {
        QString error;
        ASSERT_EQ(client_.moveFocuserAndWait(Device, position, WaitMs, &error), position)
            << error.toStdString();
    }

    std::unique_ptr<IndiServer> server_;
    IndiClient client_;
};

// Every pixel of the FITS the driver sends, as Nuvarel reads it, is the capture simulator's
// 16-bit frame of the same sky, frame number and focus; frames count up one an exposure.
TEST_F(SimDriver, FramesAreTheCaptureSimulatorsSkyPixelForPixel) {
    EXPECT_EQ(number("SIM_FRAME", "NEXT"), 0); // numbering starts afresh
    EXPECT_EQ(client_.cameraTop(Device), 65535);
    EXPECT_EQ(client_.focuserPosition(Device), 50000);
    EXPECT_EQ(client_.focuserLimits(Device)->maximum, 100000);
    const StarField field(defaultSky());

    nextFrame(7);
    FrameHandle frame = expose();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bayer, BayerPattern::None);
    EXPECT_EQ(difference(*frame, field.render16(7, 0.0)), "");
    waitForNumber("SIM_FRAME", "NEXT", 8);

    moveTo(57000);
    frame = expose();
    ASSERT_TRUE(frame);
    EXPECT_EQ(difference(*frame, field.render16(8, focusAt(57000))), "");
    EXPECT_NE(difference(*frame, field.render16(7, focusAt(57000))), ""); // fresh noise, not a copy

    // A 20 s exposure aborted delivers nothing and takes no number.
    QString error;
    ASSERT_TRUE(client_.startExposure(Device, 20, &error)) << error.toStdString();
    ASSERT_TRUE(client_.waitUntil(
        [&] {
            const auto p = client_.property(Device, "CCD_EXPOSURE");
            return p && p->state == PropertyValue::State::Busy;
        },
        WaitMs));
    client_.stopExposures(Device);
    ASSERT_TRUE(client_.waitUntil(
        [&] {
            return client_.property(Device, "CCD_EXPOSURE")->state != PropertyValue::State::Busy;
        },
        WaitMs));
    EXPECT_EQ(number("SIM_FRAME", "NEXT"), 9);
    frame = expose();
    ASSERT_TRUE(frame);
    EXPECT_EQ(difference(*frame, field.render16(9, focusAt(57000))), "");
}

// A subframe crops the whole frame; binning averages each bin, dropping a bin cut by the edge.
TEST_F(SimDriver, SubframeAndBinningReadOutTheSameSky) {
    struct Case {
        int x, y, w, h, bin;
    };
    const StarField field(defaultSky());
    int index = 20;
    for (const Case c : {Case{200, 290, 120, 90, 1}, Case{0, 0, 640, 480, 2},
                         Case{181, 271, 151, 101, 2}, Case{30, 20, 300, 200, 3}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.x << "," << c.y << " " << c.w << " x " << c.h << " bin " << c.bin);
        QString error;
        ASSERT_TRUE(client_.setNumbersAndWait(
            Device, "CCD_BINNING", {{"HOR_BIN", c.bin}, {"VER_BIN", c.bin}}, WaitMs, &error))
            << error.toStdString();
        ASSERT_TRUE(client_.setNumbersAndWait(
            Device, "CCD_FRAME", {{"X", c.x}, {"Y", c.y}, {"WIDTH", c.w}, {"HEIGHT", c.h}}, WaitMs,
            &error))
            << error.toStdString();
        nextFrame(index);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);

        EXPECT_EQ(difference(*frame, readOut(field.render16(index++, 0.0),
                                             QRect(c.x, c.y, c.w, c.h), c.bin)),
                  "");
    }
}

// What indi_setprop sets reaches the sky: each step's settings on top of the last ones.
TEST_F(SimDriver, SkySettingsFromIndiSetpropChangeTheFrames) {
    struct Case {
        const char* assignment;
        const char* property; // the one the client waits on, with the element and its value
        const char* element;
        double value;
        void (*change)(SkyConfig&);
    };
    const Case cases[] = {
        {"SIM_MASK.MASK_ON=On", "", "", 0, [](SkyConfig& s) { s.mask.on = true; }},
        {"SIM_FOCUS.SEEING=2.2", "SIM_FOCUS", "SEEING", 2.2,
         [](SkyConfig& s) { s.seeingFwhm = 2.2; }},
        {"SIM_SKY.HOT_PIXELS;COMPANION_DISTANCE=6;25", "SIM_SKY", "COMPANION_DISTANCE", 25,
         [](SkyConfig& s) {
             s.hotPixels = 6;
             s.companionDistance = 25;
         }},
        {"SIM_SKY.BRIGHTNESS;NOISE;SEED=900;0.5;4", "SIM_SKY", "SEED", 4,
         [](SkyConfig& s) {
             s.brightness = 900;
             s.readNoise = 0.5;
             s.seed = 4;
         }},
        {"SIM_MASK.MASK_OFF=On", "", "", 0, [](SkyConfig& s) { s.mask.on = false; }},
    };
    SkyConfig sky = defaultSky();
    int index = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        const SkyConfig before = sky;
        c.change(sky);
        setprop(c.assignment);
        if (*c.property) {
            waitForNumber(c.property, c.element, c.value);
        } else {
            ASSERT_TRUE(client_.waitUntil(
                [&] {
                    const auto mask = client_.property(Device, "SIM_MASK");
                    return mask && mask->switches.at("MASK_ON") == sky.mask.on;
                },
                WaitMs));
        }
        nextFrame(index);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);
        EXPECT_EQ(difference(*frame, StarField(sky).render16(index, 0.0)), "");
        EXPECT_NE(difference(*frame, StarField(before).render16(index, 0.0)), "");
        ++index;
    }

    // A setting out of range is refused whole: the property turns Alert, the sky stays.
    setprop("SIM_FOCUS.SEEING;BACKLASH=0;100");
    ASSERT_TRUE(client_.waitUntil(
        [&] { return client_.property(Device, "SIM_FOCUS")->state == PropertyValue::State::Alert; },
        WaitMs));
    EXPECT_EQ(number("SIM_FOCUS", "SEEING"), 2.2);
    EXPECT_EQ(number("SIM_FOCUS", "BACKLASH"), 0);
    nextFrame(index);
    FrameHandle frame = expose();
    ASSERT_TRUE(frame);
    EXPECT_EQ(difference(*frame, StarField(sky).render16(index, 0.0)), "");
    ++index;

    // The mask's spikes: light well beyond the star where the middle spike runs.
    sky.mask.on = true;
    const StarField masked(sky);
    setprop("SIM_MASK.MASK_ON=On");
    ASSERT_TRUE(client_.waitUntil(
        [&] { return client_.property(Device, "SIM_MASK")->switches.at("MASK_ON"); }, WaitMs));
    nextFrame(index);
    frame = expose();
    ASSERT_TRUE(frame);
    const capture_sim::Star star = masked.stars()[0];
    // The middle spike runs at right angles to the mask's middle-slit side.
    const double angle = (sky.mask.middleSideDeg - 90.0) * std::numbers::pi / 180.0;
    const int sx = int(std::lround(star.x + 20 * std::cos(angle)));
    const int sy = int(std::lround(star.y - 20 * std::sin(angle)));
    const double skyLevel = sky.skyLevel * 257;
    EXPECT_GT(frame->at(sx, sy) - skyLevel, 20 * 257)
        << "no spike 20 px out at " << sx << "," << sy;
}

// SIM_SCOPE.OBSTRUCTION is the sky's: a refractor's defocused star is a filled disc, an
// obstructed telescope's a ring whose middle is dark.
TEST_F(SimDriver, ObstructionPutsAHoleInTheDefocusedStar) {
    moveTo(70000); // the full ring, 12 px in radius
    const double focus = focusAt(70000);
    std::map<double, float> middles;
    int index = 50;
    for (const double obstruction : {0.0, 0.45, 0.35}) {
        SCOPED_TRACE(obstruction);
        setprop(QString("SIM_SCOPE.OBSTRUCTION=%1").arg(obstruction));
        waitForNumber("SIM_SCOPE", "OBSTRUCTION", obstruction);
        SkyConfig sky = defaultSky();
        sky.obstruction = obstruction;
        const StarField field(sky);
        nextFrame(index);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);
        EXPECT_EQ(difference(*frame, field.render16(index++, focus)), "");
        const capture_sim::Star star = field.stars()[0];
        middles[obstruction] = frame->at(int(std::lround(star.x)), int(std::lround(star.y)));
    }
    const double skyLevel = defaultSky().skyLevel * 257;
    EXPECT_GT(middles[0.0] - skyLevel, 4 * (middles[0.45] - skyLevel));
}

// Best focus where BEST_POSITION says, 20000 steps a full ring either side of it.
TEST_F(SimDriver, BestPositionMovesWhereTheStarIsSharpest) {
    setprop("SIM_FOCUS.BEST_POSITION=42000");
    waitForNumber("SIM_FOCUS", "BEST_POSITION", 42000);
    const StarField field(defaultSky());
    const capture_sim::Star star = field.stars()[0];
    int index = 60;
    std::map<int, float> peaks;
    for (const int position : {34000, 42000, 50000, 58000}) {
        SCOPED_TRACE(position);
        moveTo(position);
        nextFrame(index);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);
        EXPECT_EQ(difference(*frame, field.render16(index++, focusAt(position, 42000))), "");
        peaks[position] = frame->at(int(star.x), int(star.y));
    }
    EXPECT_GT(peaks[42000], 2 * std::max(peaks[34000], peaks[50000]));
    EXPECT_GT(peaks[50000], peaks[58000]);
}

// After a reversal the sky stands still until BACKLASH steps are travelled; moving in, the
// optics sit at the reported position.
TEST_F(SimDriver, BacklashHoldsTheSkyAfterAReversal) {
    setprop("SIM_FOCUS.BACKLASH=2000");
    waitForNumber("SIM_FOCUS", "BACKLASH", 2000);
    struct Step {
        int position;
        bool relative; // moved by FOCUS_RELATIVE_POSITION rather than to an absolute position
        int sky;       // where the optics stand afterwards
    };
    const Step steps[] = {
        {56000, false, 54000}, // out: the play trails 2000 steps behind
        {55000, true, 54000},  // reversed: 1000 steps in the dead band
        {54100, false, 54000}, // 1900
        {53000, true, 53000},  // through it: moving in the optics follow exactly
        {54500, false, 53000}, // reversed again: 1500 steps out
        {55500, true, 53500},  // through it, 500 steps on
    };
    const StarField field(defaultSky());
    int index = 80;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        if (step.relative) {
            const int from = *client_.focuserPosition(Device);
            QString error;
            ASSERT_TRUE(client_.moveFocuserBy(
                Device, step.position < from ? FocusDirection::In : FocusDirection::Out,
                std::abs(step.position - from), &error))
                << error.toStdString();
            ASSERT_TRUE(client_.waitUntil(
                [&] { return client_.focuserPosition(Device) == step.position; }, WaitMs));
        } else {
            moveTo(step.position);
        }
        waitForNumber("SIM_OPTICS", "SKY_POSITION", step.sky);
        nextFrame(index);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);
        EXPECT_EQ(difference(*frame, field.render16(index++, focusAt(step.sky))), "");
    }
}

// What the client saw of the focuser: every report of its position, with where the draw tube
// stood then (the driver sends SIM_OPTICS first).
struct FocuserReport {
    int position = 0;
    PropertyValue::State state = PropertyValue::State::Idle;
    double sky = 0;
};

class SimFocuserMotion : public SimDriver {
  protected:
    void SetUp() override {
        SimDriver::SetUp();
        if (HasFatalFailure())
            return;
        QObject::connect(&client_, &IndiClient::propertyChanged, &client_,
                         [this](const QString& device, const QString& name) {
                             if (device != Device || name != "ABS_FOCUS_POSITION")
                                 return;
                             const auto p = client_.property(Device, name);
                             reports_.push_back(
                                 {int(std::lround(p->numbers.at("FOCUS_ABSOLUTE_POSITION"))),
                                  p->state, number("SIM_OPTICS", "SKY_POSITION")});
                         });
    }
    void setMotor(int speed, int refuse) {
        setprop(QString("SIM_FOCUSER.SPEED;REFUSE_WHILE_MOVING=%1;%2").arg(speed).arg(refuse));
        waitForNumber("SIM_FOCUSER", "SPEED", speed);
        waitForNumber("SIM_FOCUSER", "REFUSE_WHILE_MOVING", refuse);
    }
    void startMove(int position) {
        QString error;
        ASSERT_TRUE(client_.moveFocuserTo(Device, position, &error)) << error.toStdString();
    }
    // Until the focuser reports a state other than Busy at or after report `from`.
    std::optional<FocuserReport> waitForStop(std::size_t from) {
        std::optional<FocuserReport> stop;
        client_.waitUntil(
            [&] {
                for (std::size_t i = from; i < reports_.size() && !stop; ++i)
                    if (reports_[i].state != PropertyValue::State::Busy)
                        stop = reports_[i];
                return stop.has_value();
            },
            WaitMs);
        return stop;
    }
    void waitUntilBusyPast(int position, bool outward) {
        ASSERT_TRUE(client_.waitUntil(
            [&] {
                return client_.focuserBusy(Device) &&
                       (outward ? *client_.focuserPosition(Device) > position
                                : *client_.focuserPosition(Device) < position);
            },
            WaitMs))
            << "never on its way past " << position;
    }
    std::string trace(std::size_t from = 0) const {
        std::string text;
        for (std::size_t i = from; i < reports_.size(); ++i)
            text += std::to_string(reports_[i].position) + "/" +
                    std::to_string(int(reports_[i].state)) + "/" +
                    std::to_string(int(reports_[i].sky)) + " ";
        return text;
    }

    std::vector<FocuserReport> reports_;
};

// At SPEED steps a second the position is Busy and passes through the positions between,
// arriving Ok no sooner than distance / speed; at each of them the draw tube trails by the
// play moving out and stands still after the reversal until the play is taken up.
TEST_F(SimFocuserMotion, MovesAtItsSpeedThroughThePositionsBetweenWithItsPlay) {
    setprop("SIM_FOCUS.BACKLASH=300");
    waitForNumber("SIM_FOCUS", "BACKLASH", 300);
    setMotor(2000, 0);
    struct Leg {
        int target;
        bool relative;
        double (*sky)(int position); // where the draw tube must stand
    };
    const Leg legs[] = {
        {54000, false, [](int p) { return std::max(50000.0, p - 300.0); }},
        {53000, true, [](int p) { return std::min(53700.0, double(p)); }},
    };
    int from = 50000;
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.target);
        const std::size_t first = reports_.size();
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (leg.relative) { // REL_FOCUS_POSITION itself, which the client's moves do not use
            ASSERT_TRUE(client_.setSwitch(Device, "FOCUS_MOTION", "FOCUS_INWARD", &error))
                << error.toStdString();
            ASSERT_TRUE(client_.setNumbers(Device, "REL_FOCUS_POSITION",
                                           {{"FOCUS_RELATIVE_POSITION", from - leg.target}},
                                           &error))
                << error.toStdString();
        } else {
            startMove(leg.target);
        }
        const auto stop = waitForStop(first);
        ASSERT_TRUE(stop) << trace(first);
        EXPECT_EQ(stop->state, PropertyValue::State::Ok) << trace(first);
        EXPECT_EQ(stop->position, leg.target) << trace(first);
        EXPECT_GE(clock.elapsed() / 1000.0, std::abs(leg.target - from) / 2000.0);

        std::set<int> between;
        int last = from;
        for (std::size_t i = first; i < reports_.size(); ++i) {
            const FocuserReport& r = reports_[i];
            EXPECT_EQ(r.sky, leg.sky(r.position)) << "at " << r.position << ": " << trace(first);
            EXPECT_GE(std::abs(r.position - from), std::abs(last - from))
                << "went back: " << trace(first);
            last = r.position;
            if (r.state == PropertyValue::State::Busy && r.position != from)
                between.insert(r.position);
        }
        EXPECT_GE(between.size(), 3u) << trace(first);
        EXPECT_EQ(getprop("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION"), leg.target);
        EXPECT_EQ(getprop("SIM_OPTICS.SKY_POSITION"), leg.sky(leg.target));
        from = leg.target;
    }
    EXPECT_EQ(client_.property(Device, "REL_FOCUS_POSITION")->state, PropertyValue::State::Ok);
}

// A new target while moving: taken at once by default; with REFUSE_WHILE_MOVING the position
// turns Alert and the focuser goes on to its first target.
TEST_F(SimFocuserMotion, NewTargetWhileMovingIsTakenOrRefused) {
    struct Case {
        int refuse;
        int endsAt;
    };
    for (const Case c : {Case{0, 49000}, Case{1, 56000}}) {
        SCOPED_TRACE(c.refuse ? "refusing" : "taking");
        setMotor(0, c.refuse);
        moveTo(50000);
        setMotor(2000, c.refuse);
        const std::size_t first = reports_.size();
        startMove(56000); // 3 s, time enough to be under way when the second target comes
        waitUntilBusyPast(50200, true);
        const std::size_t second = reports_.size();
        startMove(49000);
        // Wait for the end of the whole motion: Ok at either target.
        ASSERT_TRUE(client_.waitUntil(
            [&] {
                return reports_.size() > second &&
                       reports_.back().state == PropertyValue::State::Ok;
            },
            WaitMs))
            << trace(first);
        const bool alerted = std::any_of(
            reports_.begin() + long(second), reports_.end(),
            [](const FocuserReport& r) { return r.state == PropertyValue::State::Alert; });
        EXPECT_EQ(alerted, c.refuse == 1) << trace(first);
        EXPECT_EQ(reports_.back().position, c.endsAt) << trace(first);
        EXPECT_EQ(getprop("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION"), c.endsAt);
        EXPECT_EQ(getprop("SIM_OPTICS.SKY_POSITION"), c.endsAt);
    }
}

// FOCUS_ABORT_MOTION stops the drive where it stands, between start and target, the
// position Alert (its target not reached); it stays there after the move would have ended,
// and the draw tube trails it by the play.
TEST_F(SimFocuserMotion, AbortStopsTheMoveWhereItStands) {
    setprop("SIM_FOCUS.BACKLASH=300");
    waitForNumber("SIM_FOCUS", "BACKLASH", 300);
    setMotor(2000, 0);
    QElapsedTimer clock;
    clock.start();
    const std::size_t first = reports_.size();
    startMove(56000); // 3 s
    waitUntilBusyPast(51000, true);
    QString error;
    ASSERT_TRUE(client_.setSwitch(Device, "FOCUS_ABORT_MOTION", "ABORT", &error))
        << error.toStdString();
    const auto stop = waitForStop(first);
    ASSERT_TRUE(stop) << trace(first);
    EXPECT_EQ(stop->state, PropertyValue::State::Alert) << trace(first);
    const double at = getprop("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION");
    EXPECT_GT(at, 51000);
    EXPECT_LT(at, 56000);
    EXPECT_EQ(getprop("SIM_OPTICS.SKY_POSITION"), at - 300);

    // Past the time the move would have taken, it has not moved on.
    while (clock.elapsed() < 3500)
        QTest::qWait(100);
    EXPECT_EQ(getprop("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION"), at);
    EXPECT_EQ(getprop("SIM_OPTICS.SKY_POSITION"), at - 300);
    EXPECT_EQ(client_.property(Device, "FOCUS_ABORT_MOTION")->state, PropertyValue::State::Ok);

    // Back in from there: the play is taken up first, then the draw tube follows to the start.
    moveTo(50000);
    EXPECT_EQ(getprop("SIM_OPTICS.SKY_POSITION"), 50000);
    // Abort with nothing under way: the position stays, Ok.
    ASSERT_TRUE(client_.setSwitch(Device, "FOCUS_ABORT_MOTION", "ABORT", &error));
    ASSERT_TRUE(client_.waitUntil(
        [&] {
            return client_.property(Device, "FOCUS_ABORT_MOTION")->state ==
                       PropertyValue::State::Ok &&
                   client_.property(Device, "ABS_FOCUS_POSITION")->state ==
                       PropertyValue::State::Ok;
        },
        WaitMs));
    EXPECT_EQ(getprop("ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION"), 50000);
}

// A second client of libindi's own that keeps every image the device sends, with the name of
// the BLOB property it came in: the guide chip's CCD2 as well as the main chip's CCD1.
class ImageCatcher : public INDI::BaseClient {
  public:
    struct Image {
        std::string property;
        std::string format;
        std::vector<std::uint8_t> bytes;
    };

    ImageCatcher(int port) {
        setServer("localhost", static_cast<unsigned>(port));
        watchDevice(Device.toUtf8().constData());
    }
    ~ImageCatcher() override {
        if (isServerConnected())
            disconnectServer();
    }
    // Connected, with the server sending it the device's images.
    bool start() {
        if (!connectServer())
            return false;
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return ready_; });
    }
    // Until `count` images have come from `property`; all of them.
    std::vector<Image> waitFor(const std::string& property, std::size_t count) {
        std::unique_lock lock(mutex_);
        std::vector<Image> found;
        changed_.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] {
            found.clear();
            for (const Image& image : images_)
                if (image.property == property)
                    found.push_back(image);
            return found.size() >= count;
        });
        return found;
    }

  protected:
    void newProperty(INDI::Property property) override {
        // Once the camera's image property is known, ask for its images; the answer to a ping
        // sent after that says the server has the new mode.
        if (property.getType() == INDI_BLOB && std::string(property.getName()) == "CCD2") {
            setBLOBMode(B_ALSO, property.getDeviceName(), nullptr);
            sendPingRequest("images");
        }
    }
    void newPingReply(std::string) override {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
    }
    void updateProperty(INDI::Property property) override {
        if (property.getType() != INDI_BLOB)
            return;
        std::lock_guard lock(mutex_);
        for (const auto& blob : INDI::PropertyBlob(property)) {
            if (blob.getBlobLen() <= 0)
                continue;
            const auto* bytes = static_cast<const std::uint8_t*>(blob.getBlob());
            images_.push_back({property.getName(), blob.getFormat(),
                               std::vector<std::uint8_t>(bytes, bytes + blob.getBlobLen())});
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::vector<Image> images_;
};

// The guide chip's patch of sky: 320 x 240, the next seed's stars through the same optics.
StarField guideField(SkyConfig sky) {
    const double ringRadius = StarField(sky).ringRadius();
    sky.width = 320;
    sky.height = 240;
    sky.seed += 1;
    sky.ringRadius = ringRadius;
    return StarField(sky);
}

// The guide chip exposes on its own, while the main chip does, and sends its image in CCD2:
// its own frame of its own patch, numbered apart; an aborted guide exposure sends nothing.
TEST_F(SimDriver, GuideChipSendsItsOwnImageInCcd2) {
    ImageCatcher catcher(server_->port());
    ASSERT_TRUE(catcher.start()) << "the second client never got the guide chip's images";
    moveTo(58000);
    const StarField guide = guideField(defaultSky());
    const StarField main(defaultSky());

    // A guide exposure under way while the main chip takes one and the focuser stands.
    QString error;
    ASSERT_TRUE(
        client_.setNumbers(Device, "GUIDER_EXPOSURE", {{"GUIDER_EXPOSURE_VALUE", 0.5}}, &error))
        << error.toStdString();
    nextFrame(3);
    const FrameHandle frame = expose();
    ASSERT_TRUE(frame);
    EXPECT_EQ(difference(*frame, main.render16(3, focusAt(58000))), "");
    std::vector<ImageCatcher::Image> images = catcher.waitFor("CCD2", 1);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].format, ".fits");
    FitsFrame guideFrame = readFits(images[0].bytes);
    EXPECT_EQ(difference(guideFrame, guide.render16(0, focusAt(58000))), "");
    EXPECT_EQ(catcher.waitFor("CCD1", 1).size(), 1u); // the main chip's, in its own property
    EXPECT_EQ(number("SIM_FRAME", "NEXT"), 4);        // the guide frame took none of its numbers

    // Aborted, a guide exposure sends nothing and takes no number.
    ASSERT_TRUE(
        client_.setNumbers(Device, "GUIDER_EXPOSURE", {{"GUIDER_EXPOSURE_VALUE", 20}}, &error));
    ASSERT_TRUE(client_.waitUntil(
        [&] {
            return client_.property(Device, "GUIDER_EXPOSURE")->state == PropertyValue::State::Busy;
        },
        WaitMs));
    ASSERT_TRUE(client_.setSwitch(Device, "GUIDER_ABORT_EXPOSURE", "ABORT", &error));
    ASSERT_TRUE(client_.waitUntil(
        [&] {
            return client_.property(Device, "GUIDER_EXPOSURE")->state != PropertyValue::State::Busy;
        },
        WaitMs));
    ASSERT_TRUE(
        client_.setNumbers(Device, "GUIDER_EXPOSURE", {{"GUIDER_EXPOSURE_VALUE", 0.05}}, &error));
    images = catcher.waitFor("CCD2", 2);
    ASSERT_EQ(images.size(), 2u);
    guideFrame = readFits(images[1].bytes);
    EXPECT_EQ(difference(guideFrame, guide.render16(1, focusAt(58000))), "");
}

// What a FITS file's header says: BITPIX, and BAYERPAT with its offsets ("" when absent).
struct FitsHeader {
    int bitpix = 0;
    std::string bayer;
    long xOffset = -1;
    long yOffset = -1;
};

FitsHeader headerOf(std::vector<std::uint8_t> bytes) {
    FitsHeader header;
    void* memory = bytes.data();
    std::size_t size = bytes.size();
    fitsfile* file = nullptr;
    int status = 0;
    fits_open_memfile(&file, "frame", READONLY, &memory, &size, 0, nullptr, &status);
    EXPECT_EQ(status, 0);
    if (status != 0)
        return header;
    fits_read_key(file, TINT, "BITPIX", &header.bitpix, nullptr, &status);
    char text[FLEN_VALUE] = {};
    int absent = 0;
    if (fits_read_key(file, TSTRING, "BAYERPAT", text, nullptr, &absent) == 0)
        header.bayer = text;
    absent = 0;
    fits_read_key(file, TLONG, "XBAYROFF", &header.xOffset, nullptr, &absent);
    absent = 0;
    fits_read_key(file, TLONG, "YBAYROFF", &header.yOffset, nullptr, &absent);
    fits_close_file(file, &status);
    return header;
}

// SIM_CAMERA: the sensor's size, float frames of BITPIX -32 holding level / 65535, and an
// RGGB colour sensor whose every site is the grey sky times its filter's gain, with
// BAYERPAT in the header, its offsets following an odd subframe and none once binned.
TEST_F(SimDriver, SensorSizeFloatAndColourFramesAsTheTestSetsThem) {
    ImageCatcher catcher(server_->port());
    ASSERT_TRUE(catcher.start()) << "the second client never got the camera's images";
    struct Case {
        int width, height;
        bool floating, colour;
        QRect window; // empty: the whole sensor
        int bin;
        int bitpix;
        const char* bayer;
        BayerPattern grid; // as Nuvarel reads it, the offsets taken into account
    };
    const Case cases[] = {
        {1936, 1096, false, true, {}, 1, 16, "RGGB", BayerPattern::RGGB},
        {1936, 1096, true, false, {}, 1, -32, "", BayerPattern::None},
        {640, 480, true, true, {101, 51, 200, 100}, 1, -32, "RGGB", BayerPattern::BGGR},
        {640, 480, false, true, {100, 50, 200, 100}, 2, 16, "", BayerPattern::None},
        {640, 480, false, false, {}, 1, 16, "", BayerPattern::None},
    };
    int index = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 x %2%3%4, window %5,%6 bin %7")
                         .arg(c.width)
                         .arg(c.height)
                         .arg(c.floating ? " float" : "")
                         .arg(c.colour ? " colour" : "")
                         .arg(c.window.x())
                         .arg(c.window.y())
                         .arg(c.bin)
                         .toStdString());
        setprop(QString("SIM_CAMERA.FLOAT;BAYER;WIDTH;HEIGHT=%1;%2;%3;%4")
                    .arg(int(c.floating))
                    .arg(int(c.colour))
                    .arg(c.width)
                    .arg(c.height));
        waitForNumber("SIM_CAMERA", "BAYER", c.colour);
        waitForNumber("CCD_INFO", "CCD_MAX_X", c.width);
        waitForNumber("CCD_INFO", "CCD_MAX_Y", c.height);
        const QRect window = c.window.isEmpty() ? QRect(0, 0, c.width, c.height) : c.window;
        QString error;
        ASSERT_TRUE(client_.setNumbersAndWait(
            Device, "CCD_BINNING", {{"HOR_BIN", c.bin}, {"VER_BIN", c.bin}}, WaitMs, &error))
            << error.toStdString();
        ASSERT_TRUE(client_.setNumbersAndWait(Device, "CCD_FRAME",
                                              {{"X", window.x()},
                                               {"Y", window.y()},
                                               {"WIDTH", window.width()},
                                               {"HEIGHT", window.height()}},
                                              WaitMs, &error))
            << error.toStdString();
        EXPECT_EQ(client_.property(Device, "CCD_CFA").has_value(), c.colour);

        SkyConfig sky = defaultSky();
        sky.width = c.width;
        sky.height = c.height;
        DeepImage full = StarField(sky).render16(index, 0.0);
        if (c.colour) {
            const double gains[2][2] = {{0.6, 1.0}, {1.0, 0.8}}; // R G / G B
            for (int y = 0; y < full.height; ++y)
                for (int x = 0; x < full.width; ++x) {
                    std::uint16_t& level = full.pixels[std::size_t(y) * full.width + x];
                    level = std::uint16_t(std::lround(level * gains[y % 2][x % 2]));
                }
        }
        const std::size_t before = catcher.waitFor("CCD1", 0).size();
        nextFrame(index++);
        const FrameHandle frame = expose();
        ASSERT_TRUE(frame);
        EXPECT_EQ(difference(*frame, readOut(full, window, c.bin), c.floating ? 65535 : 1), "");
        EXPECT_EQ(frame->bayer, c.grid);

        const std::vector<ImageCatcher::Image> images = catcher.waitFor("CCD1", before + 1);
        ASSERT_EQ(images.size(), before + 1);
        const FitsHeader header = headerOf(images.back().bytes);
        EXPECT_EQ(header.bitpix, c.bitpix);
        EXPECT_EQ(header.bayer, c.bayer);
        if (*c.bayer) {
            EXPECT_EQ(header.xOffset, window.x() % 2);
            EXPECT_EQ(header.yOffset, window.y() % 2);
        }
    }
}

// nuvarel-focus run against the driver, as a user runs it.
struct FocusRun {
    int exitCode = -1;
    QString out;
    QString transcript; // output and errors, for a failing test's message
    double seconds = 0;
    int exposures = 0;           // "position" lines
    std::optional<int> best;     // from "best focus P  ..."
    std::optional<double> value; // the HFD or the Bahtinov error of that line
};

class SimFocus : public SimDriver {
  protected:
    FocusRun focus(const QStringList& options) {
        FocusRun run;
        QProcess program;
        QElapsedTimer clock;
        clock.start();
        program.start(NUVAREL_FOCUS_CLI,
                      QStringList{"--server", server_->address(), "--camera", Device, "--focuser",
                                  Device, "--exposure", QString::number(Exposure)} +
                          options);
        EXPECT_TRUE(program.waitForFinished(180000));
        run.seconds = clock.elapsed() / 1000.0;
        run.exitCode = program.exitCode();
        run.out = QString::fromUtf8(program.readAllStandardOutput());
        run.transcript = run.out + QString::fromUtf8(program.readAllStandardError());
        run.exposures = int(
            run.out.count(QRegularExpression("^position ", QRegularExpression::MultilineOption)));
        const auto best =
            QRegularExpression(R"(best focus (\d+)  (HFD|Bahtinov) ([-+0-9.]+))").match(run.out);
        if (best.hasMatch()) {
            run.best = best.captured(1).toInt();
            run.value = best.captured(3).toDouble();
        }
        return run;
    }
    // The mask's true focus error once the optics stand where the run left the focuser: the
    // middle spike's offset from the crossing, half a ring radius (12 px on this frame) per
    // ring of defocus.
    double trueBahtinovError(int position, int backlash) {
        EXPECT_TRUE(client_.waitUntil(
            [&] {
                const auto optics = client_.property(Device, "SIM_OPTICS");
                const double sky = optics ? optics->numbers.at("SKY_POSITION") : -1e9;
                return client_.focuserPosition(Device) == position && sky <= position &&
                       sky >= position - backlash;
            },
            WaitMs));
        return 0.5 * 12.0 * number("SIM_OPTICS", "FOCUS");
    }
};

// Through the mask, from 10000 steps out on either side, for two best positions, with the
// focuser's backlash told to the run or none: the error under 0.1 px, seen and true, in 3
// exposures as a rule and 4 at most.
TEST_F(SimFocus, BahtinovRunEndsInFocusWithinFourExposures) {
    setprop("SIM_MASK.MASK_ON=On");
    struct Case {
        int best, start, backlash;
    };
    const Case cases[] = {
        {40000, 50000, 0}, {62000, 52000, 0}, {40000, 30000, 200}, {62000, 72000, 200}};
    int inThree = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("best %1 from %2, backlash %3")
                         .arg(c.best)
                         .arg(c.start)
                         .arg(c.backlash)
                         .toStdString());
        setprop(QString("SIM_FOCUS.BEST_POSITION;BACKLASH=%1;%2").arg(c.best).arg(c.backlash));
        waitForNumber("SIM_FOCUS", "BACKLASH", c.backlash);
        waitForNumber("SIM_FOCUS", "BEST_POSITION", c.best);
        moveTo(c.start);
        const FocusRun run =
            focus({"--method", "bahtinov", "--backlash", QString::number(c.backlash)});
        ASSERT_EQ(run.exitCode, 0) << run.transcript.toStdString();
        ASSERT_TRUE(run.value) << run.transcript.toStdString();
        EXPECT_LT(std::abs(*run.value), 0.1) << run.transcript.toStdString();
        EXPECT_LT(std::abs(trueBahtinovError(*run.best, c.backlash)), 0.1)
            << run.transcript.toStdString();
        EXPECT_LE(run.exposures, 4) << run.transcript.toStdString();
        inThree += run.exposures <= 3;
        std::printf("Bahtinov run, best %d from %d, backlash %d: %d exposures, %.1f s\n", c.best,
                    c.start, c.backlash, run.exposures, run.seconds);
    }
    EXPECT_GE(inThree, 3);
}

// Without the mask the V-curve by the HFD, from 15000 steps out on either side: within 400
// steps of best focus. Among hot pixels and with a companion 12 px off, on the star chosen.
TEST_F(SimFocus, HfdRunEndsAtBestFocusAmongHotPixelsAndACompanion) {
    struct Case {
        int best, start;
        bool crowded;
    };
    const Case cases[] = {
        {50000, 65000, false}, {42000, 27000, false}, {42000, 57000, true}, {42000, 27000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("best %1 from %2%3")
                         .arg(c.best)
                         .arg(c.start)
                         .arg(c.crowded ? ", crowded" : "")
                         .toStdString());
        setprop(QString("SIM_SKY.HOT_PIXELS;COMPANION_DISTANCE=%1;%2")
                    .arg(c.crowded ? 20 : 0)
                    .arg(c.crowded ? 12 : 0));
        waitForNumber("SIM_SKY", "COMPANION_DISTANCE", c.crowded ? 12 : 0);
        setprop(QString("SIM_FOCUS.BEST_POSITION=%1").arg(c.best));
        waitForNumber("SIM_FOCUS", "BEST_POSITION", c.best);
        moveTo(c.start);
        QStringList options{"--method", "hfd"};
        if (c.crowded) {
            SkyConfig sky = defaultSky();
            sky.hotPixels = 20;
            sky.companionDistance = 12;
            const capture_sim::Star star = StarField(sky).stars().front();
            options << "--star" << QString("%1,%2").arg(star.x).arg(star.y);
        }
        const FocusRun run = focus(options);
        ASSERT_EQ(run.exitCode, 0) << run.transcript.toStdString();
        ASSERT_TRUE(run.best) << run.transcript.toStdString();
        EXPECT_LE(std::abs(*run.best - c.best), 400) << run.transcript.toStdString();
        std::printf("HFD run, best %d from %d%s: ended at %d in %d exposures, %.1f s\n", c.best,
                    c.start, c.crowded ? " among hot pixels and a companion" : "", *run.best,
                    run.exposures, run.seconds);
    }
}

// A camera that falls silent partway: the run says so and the focuser, which still answers,
// is back where the run began.
TEST_F(SimFocus, RunCutOffWhenTheCameraFallsSilentEndsAtItsStart) {
    moveTo(35000);
    setprop("SIM_FAULT.CAMERA_SILENT_AFTER=3");
    const FocusRun run = focus({"--method", "hfd"});
    EXPECT_EQ(run.exitCode, 1) << run.transcript.toStdString();
    EXPECT_TRUE(run.transcript.contains("camera stopped answering"))
        << run.transcript.toStdString();
    // The three frames the camera still sent, the first the one the star was picked on.
    EXPECT_EQ(run.exposures, 3) << run.transcript.toStdString();
    // As the server has it now, not this client's news from before the program ran.
    EXPECT_EQ(test::readFocuserFresh(*server_, Device).position, 35000);
}

} // namespace
} // namespace nuvarel::indi
