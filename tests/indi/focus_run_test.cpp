// The automatic focus over INDI in this process: the star choice on frames built here, and
// whole runs through RunDriver, the driver of both the focus window's runs (FocusRunner) and
// nuvarel-focus's, against the real indiserver with INDI's simulators and our own.

#include "FocusSimulators.h"

#include "focus/FocusDriver.h"
#include "focus/VCurveRun.h"
#include "indi/FocusRunner.h"
#include "indi/IndiFocusHardware.h"
#include "indi/RunDriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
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

// Runs this thread's events until `done` holds or `ms` runs out.
bool waitFor(const std::function<bool()>& done, int ms = 180000) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// A procedure carried out by RunDriver to its end, as nuvarel-focus carries it: every line the
// program would print, and the outcome. `onExposed` sees each exposure before the run does.
struct DrivenRun {
    std::optional<focus::FocusOutcome> outcome;
    std::string transcript;
};
DrivenRun driveToEnd(RunDriver& driver, focus::FocusProcedure& procedure,
                     IndiFocusHardware& hardware, std::function<void(int)> onExposed = {}) {
    DrivenRun r;
    int exposures = 0;
    const auto exposed =
        QObject::connect(&driver, &RunDriver::exposed, [&](int position, const focus::Measured& m) {
            r.transcript += focus::exposureLine(position, m, procedure.measure()) + "\n";
            if (onExposed)
                onExposed(exposures++);
        });
    const auto finished = QObject::connect(&driver, &RunDriver::finished,
                                           [&](const focus::Finished& done) { r.outcome = done; });
    const auto failed = QObject::connect(&driver, &RunDriver::failed,
                                         [&](const focus::Failed& why) { r.outcome = why; });
    driver.start(
        procedure, {FocusCamera, FocusFocuser, test::FocusExposure},
        [&](const FitsFrame& frame) { return hardware.read(frame); }, hardware.takeFirstReading());
    EXPECT_TRUE(waitFor([&] { return r.outcome.has_value(); })) << r.transcript;
    QObject::disconnect(exposed);
    QObject::disconnect(finished);
    QObject::disconnect(failed);
    if (r.outcome)
        r.transcript += focus::outcomeLine(*r.outcome);
    return r;
}

// The camera's whole frame, the star chosen on it and the camera aimed at it, as
// nuvarel-focus does before its run.
void aimAtTheStar(IndiFocusHardware& hardware) {
    const FrameHandle whole = hardware.wholeFrame(20s);
    ASSERT_EQ(whole->width, 1280);
    const auto star = pickFocusStar(*whole, hardware.cameraTop());
    ASSERT_TRUE(star);
    EXPECT_NEAR(star->x(), test::FocusStarX, 1.5);
    EXPECT_NEAR(star->y(), test::FocusStarY, 1.5);
    ASSERT_TRUE(hardware.aimAt(*whole, *star, 30s).found());
}

TEST(RunDriver, RunFromFarInsideEndsAtTheSimulatorsBestFocus) {
    constexpr int Best = 62000;
    constexpr int Start = Best - 15000;
    test::IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
    IndiClient client;
    test::readyFocusSimulators(client, server, Best, Start);
    if (HasFatalFailure())
        return;

    IndiFocusHardware hardware(client, FocusCamera, FocusFocuser, {test::FocusExposure});
    aimAtTheStar(hardware);
    if (HasFatalFailure())
        return;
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
    RunDriver driver(client);
    QElapsedTimer clock;
    clock.start();
    const DrivenRun r = driveToEnd(driver, run, hardware);
    const double seconds = clock.elapsed() / 1000.0;
    ASSERT_TRUE(r.outcome);
    const auto* done = std::get_if<focus::Finished>(&*r.outcome);
    ASSERT_TRUE(done) << r.transcript;
    std::cout << "[ focus run ] from " << Start << " to " << done->best << " (best " << Best
              << "): " << run.exposures() << " exposures, " << seconds << " s\n";
    RecordProperty("exposures", run.exposures());
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_LE(std::abs(done->best - Best), 400) << r.transcript;
    // The star as sharp as the simulator draws it at best focus.
    EXPECT_NEAR(done->hfd, test::FocusedStarHfd, 0.06 * test::FocusedStarHfd) << r.transcript;
    EXPECT_EQ(test::readFocuserFresh(server, FocusFocuser).position, done->best);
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

// A driver that stops answering mid-run while the server stands: the run fails at the
// client's deadline with a fault of that device, named in the message. A camera's: the
// focuser goes back. A focuser's: the way back is tried once, with 5 s at most for a focuser
// that just let a whole deadline run out, and said to have failed too.
TEST(RunDriver, DeviceThatStopsAnsweringIsAFaultOfThatDevice) {
    constexpr int Start = 30000;
    struct Case {
        QString driver;
        int deadlineMs; // of the client's answers
        focus::FailureKind kind;
        QStringList said;
        bool returned;
    };
    const std::vector<Case> cases = {
        {"indi_simulator_ccd",
         2000,
         focus::FailureKind::CameraFault,
         {"the camera stopped answering: ", "No image from " + FocusCamera},
         true},
        {"indi_simulator_focus",
         8000,
         focus::FailureKind::FocuserFault,
         {"the focuser stopped answering: ", FocusFocuser + " did not finish its move within 8 s",
          "the focuser did not return to 30000 either: " + FocusFocuser +
              " did not finish its move within 5 s"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver.toStdString());
        test::IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, test::focusField());
        IndiClient client;
        test::readyFocusSimulators(client, server, 40000, Start);
        if (HasFatalFailure())
            return;
        IndiFocusHardware hardware(client, FocusCamera, FocusFocuser, {test::FocusExposure});
        aimAtTheStar(hardware);
        if (HasFatalFailure())
            return;
        client.setDeadlineMs(c.deadlineMs);
        const qint64 driver = driverProcess(server, c.driver);
        ASSERT_NE(driver, 0);
        focus::VCurveRun run(Start, {});
        RunDriver runDriver(client);
        // Stopped as the first exposure comes in, before the run asks for the next thing.
        const DrivenRun r = driveToEnd(runDriver, run, hardware, [&](int exposure) {
            if (exposure == 0)
                ::kill(pid_t(driver), SIGSTOP);
        });
        ::kill(pid_t(driver), SIGCONT);
        ASSERT_TRUE(r.outcome);
        const auto* failed = std::get_if<focus::Failed>(&*r.outcome);
        ASSERT_TRUE(failed) << r.transcript;
        EXPECT_EQ(failed->kind, c.kind) << r.transcript;
        for (const QString& said : c.said)
            EXPECT_TRUE(QString::fromStdString(failed->message).contains(said)) << r.transcript;
        EXPECT_EQ(failed->returnedToStart, c.returned);
        if (c.returned) {
            EXPECT_EQ(test::readFocuserFresh(server, FocusFocuser).position, Start);
        }
    }
}

// --- The focus window's runs ---------------------------------------------------------------

// FocusRunner, the focus window's runs, on our simulator set up as a real focuser behaves
// (readyOurSimulator); the window keeps one client.
class RunnerOnOurSimulator : public ::testing::Test {
  protected:
    static constexpr int Start = 46000;
    inline static const QString Sim = test::OurSimulator;

    void SetUp() override {
        server_ = std::make_unique<test::IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
        test::readyOurSimulator(client_, *server_, Start);
    }

    void connectClient() {
        QString error;
        ASSERT_TRUE(client_.connectToServer(server_->address(), &error)) << error.toStdString();
        ASSERT_TRUE(client_.waitForDevices({Sim}, test::FocusWaitMs, &error))
            << error.toStdString();
        ASSERT_TRUE(client_.connectDeviceAndWait(Sim, test::FocusWaitMs, &error))
            << error.toStdString();
    }

    FocusRunner::Setup setup() const {
        FocusRunner::Setup s;
        s.camera = s.focuser = Sim;
        s.exposure = 0.05;
        s.method = FocusRunner::Method::Hfd;
        s.settings.backlash = test::OurFocuser{}.backlash;
        return s;
    }

    // Starts a run and waits until, after its first exposure, the focuser is in the middle
    // of a move; calls `then` right there, in the client's event.
    void startAndCatchMidMove(const std::function<void()>& then) {
        int exposures = 0;
        bool caught = false;
        const auto exposed =
            QObject::connect(&runner_, &FocusRunner::exposed, [&] { ++exposures; });
        const auto moving = QObject::connect(
            &client_, &IndiClient::focuserChanged, [&](const QString&, int position, bool busy) {
                if (caught || exposures == 0 || !busy || position == Start)
                    return;
                caught = true;
                then();
            });
        QString error;
        ASSERT_TRUE(runner_.start(setup(), &error)) << error.toStdString();
        EXPECT_TRUE(waitFor([&] { return caught || !runner_.running(); }));
        QObject::disconnect(exposed);
        QObject::disconnect(moving);
        ASSERT_TRUE(caught) << "no move of the run was caught under way";
    }

    // The message the run ended with, once it has, the `count`th failure `failed` saw.
    QString waitForTheEnd(QSignalSpy& failed, int count = 1) {
        EXPECT_TRUE(waitFor([&] { return !runner_.running(); }));
        EXPECT_EQ(failed.count(), count);
        return failed.isEmpty() ? QString() : failed.last().at(0).toString();
    }

    std::unique_ptr<test::IndiServer> server_;
    IndiClient client_;
    FocusRunner runner_{client_};
};

// Stop while the focuser moves: the move is cut short, the focuser comes back once it stands
// (this focuser refuses a target while it moves) and approaches its start from above, so the
// draw tube stands where it stood when the run began.
TEST_F(RunnerOnOurSimulator, StopMidMoveLeavesTheFocuserAndTheDrawTubeAtTheStart) {
    QSignalSpy failed(&runner_, &FocusRunner::failed);
    startAndCatchMidMove([&] { runner_.stop(); });
    const QString message = waitForTheEnd(failed);
    EXPECT_EQ(message.toStdString(), "focus failed: stopped by the user");
    const test::FreshFocuser focuser = test::readFocuserFresh(*server_, Sim, true);
    EXPECT_EQ(focuser.position, Start);
    EXPECT_EQ(focuser.opticsAt, Start);
}

// Disconnect, or a server that goes, mid-run: the run ends at once with the message, and a run
// starts again once connected again.
TEST_F(RunnerOnOurSimulator, ConnectionLostMidRunEndsItAndARunStartsAgain) {
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "server killed" : "disconnected");
        if (kill) {
            server_ = std::make_unique<test::IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
            test::readyOurSimulator(client_, *server_, Start);
            if (HasFatalFailure())
                return;
        }
        QSignalSpy failed(&runner_, &FocusRunner::failed);
        startAndCatchMidMove([&] {
            if (kill)
                server_->kill();
            else
                client_.disconnectFromServer();
        });
        if (HasFatalFailure())
            return;
        const QString message = waitForTheEnd(failed);
        EXPECT_TRUE(message.startsWith(kill ? "focus failed: The INDI server at "
                                            : "focus failed: Disconnected from the INDI server"))
            << message.toStdString();
        EXPECT_TRUE(message.contains("could not be brought back to")) << message.toStdString();
        runner_.stop(); // nothing to stop
        EXPECT_EQ(failed.count(), 1);

        if (kill)
            server_ = std::make_unique<test::IndiServer>(QStringList{NUVAREL_SIM_DRIVER});
        connectClient();
        if (HasFatalFailure())
            return;
        // Once the focuser stands where the cut-off move took it.
        ASSERT_TRUE(
            waitFor([&] { return client_.focuserPosition(Sim) && !client_.focuserBusy(Sim); }));
        QSignalSpy exposed(&runner_, &FocusRunner::exposed);
        QString error;
        ASSERT_TRUE(runner_.start(setup(), &error)) << error.toStdString();
        const int restart = runner_.startPosition();
        EXPECT_TRUE(waitFor([&] { return exposed.count() > 0 || !runner_.running(); }));
        EXPECT_TRUE(runner_.running());
        runner_.stop();
        EXPECT_EQ(waitForTheEnd(failed, 2), "focus failed: stopped by the user");
        EXPECT_EQ(test::readFocuserFresh(*server_, Sim).position, restart);
    }
}

} // namespace
} // namespace nuvarel::indi
