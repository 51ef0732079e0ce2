// The INDI client against the real indiserver and INDI's own camera and focuser simulators.

#include "FitsFiles.h"
#include "FocusSimulators.h"
#include "IndiServer.h"

#include "analysis/star/StarMeasure.h"
#include "indi/DisplayStretch.h"
#include "indi/FrameRows.h"
#include "indi/IndiClient.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <map>

namespace nuvarel::indi {
namespace {

using test::CatalogueStar;
using test::IndiServer;

constexpr int WaitMs = 30000;
const QString Camera = "CCD Simulator";
const QString Focuser = "Focuser Simulator";

// The brightest pixel of a frame.
QPoint brightest(const FitsFrame& frame, QRect within = {}) {
    if (within.isNull())
        within = QRect(0, 0, frame.width, frame.height);
    QPoint best = within.topLeft();
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (frame.at(x, y) > frame.at(best.x(), best.y()))
                best = {x, y};
    return best;
}

// Connects to the server and readies its camera simulator for quick frames: a focal length
// (without a telescope the plate scale is infinite) and a short polling period (a short
// exposure ends only on the driver's next poll).
void readyCamera(IndiClient& client, const IndiServer& server) {
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({Camera}, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(Camera, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.setNumbersAndWait(
        Camera, "SCOPE_INFO", {{"FOCAL_LENGTH", 1000}, {"APERTURE", 100}}, WaitMs, &error))
        << error.toStdString();
    ASSERT_TRUE(
        client.setNumbersAndWait(Camera, "POLLING_PERIOD", {{"PERIOD_MS", 100}}, WaitMs, &error))
        << error.toStdString();
}

// The camera as above and INDI's focuser simulator, its limits known.
void readyCameraAndFocuser(IndiClient& client, const IndiServer& server) {
    readyCamera(client, server);
    QString error;
    // The camera may be announced before the focuser.
    ASSERT_TRUE(client.waitForDevices({Focuser}, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(Focuser, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(
        client.waitUntil([&] { return client.focuserLimits(Focuser).has_value(); }, WaitMs));
}

TEST(IndiClient, ServerThatIsNotThereFailsAtOnce) {
    IndiClient client;
    const QString address = "localhost:" + QString::number(IndiServer::freePort());
    QString error;
    EXPECT_FALSE(client.connectToServer(address, &error));
    EXPECT_TRUE(error.contains(address)) << error.toStdString();
    EXPECT_FALSE(client.isConnected());

    EXPECT_FALSE(client.connectToServer("localhost:notaport", &error));
    EXPECT_TRUE(error.contains("HOST[:PORT]")) << error.toStdString();
}

TEST(IndiClient, ListsDevicesByKindAndNamesThemForAnUnknownOne) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"});
    IndiClient client;
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({Camera, Focuser}, WaitMs, &error)) << error.toStdString();
    // The kinds are known from the drivers' interface before anything is connected.
    ASSERT_TRUE(client.waitUntil(
        [&] {
            return client.cameras() == QStringList{Camera} &&
                   client.focusers() == QStringList{Focuser};
        },
        WaitMs));

    const QString message = client.unknownDeviceMessage("CCD Simulatr");
    EXPECT_TRUE(message.contains("\"CCD Simulatr\"")) << message.toStdString();
    EXPECT_TRUE(message.contains("\"" + Camera + "\"")) << message.toStdString();
    EXPECT_TRUE(message.contains("\"" + Focuser + "\"")) << message.toStdString();

    // Every call naming a device gives that message; the blocking wait too, once it gives up.
    EXPECT_FALSE(client.connectDeviceAndWait("CCD Simulatr", WaitMs, &error));
    EXPECT_EQ(error, message);
    EXPECT_FALSE(client.waitForDevices({"CCD Simulatr"}, 200, &error));
    EXPECT_EQ(error, message);
}

// One server for the camera tests: stars where the catalogue stand-in puts them, off the
// pixel centres, faint enough that none saturates.
class CameraOnSimulator : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new IndiServer({"indi_simulator_ccd"}, stars()); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::vector<CatalogueStar> stars() {
        return {{300.3, 200.7, 9.0}, {900.6, 700.2, 9.5}, {640.4, 512.6, 10.0}};
    }
    static IndiServer* server_;
};
IndiServer* CameraOnSimulator::server_ = nullptr;

TEST_F(CameraOnSimulator, FrameShowsTheStarsWhereTheCatalogueHasThem) {
    IndiClient client;
    readyCamera(client, *server_);
    QString error;
    const FrameHandle frame = client.exposeAndWait(Camera, 0.2, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString() << server_->log().toStdString();
    EXPECT_EQ(frame->width, 1280);
    EXPECT_EQ(frame->height, 1024);
    for (const CatalogueStar& star : stars()) {
        SCOPED_TRACE(QString("star at %1, %2").arg(star.x).arg(star.y).toStdString());
        const QPoint expected(static_cast<int>(std::lround(star.x)),
                              static_cast<int>(std::lround(star.y)));
        const QPoint peak = brightest(*frame, QRect(expected - QPoint(20, 20), QSize(41, 41)));
        EXPECT_LE(std::abs(peak.x() - expected.x()), 1) << peak.x();
        EXPECT_LE(std::abs(peak.y() - expected.y()), 1) << peak.y();
    }
    // The brightest of them is the brightest pixel of the frame: the rest is sky and noise.
    const QPoint peak = brightest(*frame);
    EXPECT_LE(std::abs(peak.x() - 300), 1);
    EXPECT_LE(std::abs(peak.y() - 201), 1);
}

TEST_F(CameraOnSimulator, SubframeAndBinningArriveWithTheAskedSize) {
    IndiClient client;
    readyCamera(client, *server_);
    QString error;
    ASSERT_TRUE(client.setNumbersAndWait(Camera, "CCD_FRAME",
                                         {{"X", 200}, {"Y", 100}, {"WIDTH", 240}, {"HEIGHT", 160}},
                                         WaitMs, &error))
        << error.toStdString();
    FrameHandle frame = client.exposeAndWait(Camera, 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->width, 240);
    EXPECT_EQ(frame->height, 160);
    // The star at (300.3, 200.7) of the full frame sits at (100, 101) of this one.
    const QPoint peak = brightest(*frame);
    EXPECT_LE(std::abs(peak.x() - 100), 1);
    EXPECT_LE(std::abs(peak.y() - 101), 1);

    ASSERT_TRUE(client.setSubframe(Camera, QRect(0, 0, 1280, 1024), &error));
    ASSERT_TRUE(client.setBinning(Camera, 2, 2, &error)) << error.toStdString();
    ASSERT_TRUE(client.waitUntil(
        [&] {
            const auto binning = client.property(Camera, "CCD_BINNING");
            return binning && binning->numbers.at("HOR_BIN") == 2;
        },
        WaitMs));
    frame = client.exposeAndWait(Camera, 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 512);
    ASSERT_TRUE(client.setNumbersAndWait(Camera, "CCD_BINNING", {{"HOR_BIN", 1}, {"VER_BIN", 1}},
                                         WaitMs, &error));
}

// A second client that exposes the camera's guide chip again and again, as a guiding program
// beside ours would. Its images (CCD2, 500 x 290) reach our client's image connection too.
class GuideLoop {
  public:
    explicit GuideLoop(const IndiServer& server) {
        readyCamera(client_, server);
        QObject::connect(&client_, &IndiClient::propertyChanged,
                         [this](const QString& device, const QString& name) {
                             const auto p = client_.property(device, name);
                             if (looping_ && name == "GUIDER_EXPOSURE" && p &&
                                 p->state == PropertyValue::State::Ok) {
                                 ++frames_;
                                 expose();
                             }
                         });
        expose();
    }
    ~GuideLoop() { looping_ = false; }
    // Guide exposures finished so far.
    int frames() const { return frames_; }
    IndiClient& client() { return client_; }

  private:
    void expose() {
        QString error;
        EXPECT_TRUE(
            client_.setNumbers(Camera, "GUIDER_EXPOSURE", {{"GUIDER_EXPOSURE_VALUE", 0.1}}, &error))
            << error.toStdString();
    }

    IndiClient client_;
    bool looping_ = true;
    int frames_ = 0;
};

// Our exposures of the main chip while another client guides on the camera's guide chip:
// each frame is the main chip's, however many guide images come between.
TEST_F(CameraOnSimulator, OnlyTheMainChipsImageIsTheExposures) {
    IndiClient client;
    readyCamera(client, *server_);
    GuideLoop guide(*server_);
    QString error;
    int exposures = 0;
    while (guide.frames() < 8 && exposures < 100) {
        const FrameHandle frame = client.exposeAndWait(Camera, 1.0, WaitMs, &error);
        ASSERT_TRUE(frame) << error.toStdString();
        EXPECT_EQ(frame->width, 1280);
        EXPECT_EQ(frame->height, 1024);
        ++exposures;
    }
    EXPECT_GE(guide.frames(), 8) << "the guide chip's exposures did not run";
}

// Frame after frame until stopped; then nothing, neither the series' next frame nor the
// image of an exposure stopped halfway, while the camera goes on working (another client
// guides on its guide chip); a new exposure gets its own frame.
TEST_F(CameraOnSimulator, StoppedExposuresBringNoFurtherFrame) {
    IndiClient client;
    readyCamera(client, *server_);
    QSignalSpy frames(&client, &IndiClient::frameReceived);
    QSignalSpy failures(&client, &IndiClient::exposureFailed);
    QString error;
    ASSERT_TRUE(client.startContinuous(Camera, 0.1, &error)) << error.toStdString();
    ASSERT_TRUE(
        client.waitUntil([&] { return frames.count() >= 3 || failures.count() > 0; }, WaitMs));
    EXPECT_EQ(failures.count(), 0);
    client.stopExposures(Camera);

    // A long exposure stopped once it runs: the camera aborts it (Idle, where an exposure
    // that ends goes Ok).
    ASSERT_TRUE(client.startExposure(Camera, 3, &error)) << error.toStdString();
    ASSERT_TRUE(client.waitUntil(
        [&] {
            const auto e = client.property(Camera, "CCD_EXPOSURE");
            return e->state == PropertyValue::State::Busy &&
                   e->numbers.at("CCD_EXPOSURE_VALUE") > 1;
        },
        WaitMs));
    bool aborted = false;
    QObject::connect(
        &client, &IndiClient::propertyChanged, [&](const QString& device, const QString& name) {
            const auto e = client.property(device, name);
            aborted = aborted || (name == "CCD_EXPOSURE" && e->state == PropertyValue::State::Idle);
        });
    client.stopExposures(Camera);
    const qsizetype stoppedAt = frames.count();
    ASSERT_TRUE(client.waitUntil([&] { return aborted; }, WaitMs));

    // Forty guide exposures as long as the series' own: several of its frames, and the long
    // exposure's end, had it gone on.
    GuideLoop guide(*server_);
    ASSERT_TRUE(client.waitUntil([&] { return guide.frames() >= 40; }, 4 * WaitMs));
    EXPECT_EQ(frames.count(), stoppedAt);
    EXPECT_EQ(failures.count(), 0);

    const FrameHandle frame = client.exposeAndWait(Camera, 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->width, 1280);
    EXPECT_EQ(frames.count(), stoppedAt + 1);
}

TEST_F(CameraOnSimulator, BayerFrameArrivesWithItsPattern) {
    IndiClient client;
    readyCamera(client, *server_);
    QString error;
    ASSERT_TRUE(client.setSwitchAndWait(Camera, "SIMULATE_BAYER", "INDI_ENABLED", WaitMs, &error))
        << error.toStdString();
    const FrameHandle frame = client.exposeAndWait(Camera, 0.1, WaitMs, &error);
    ASSERT_TRUE(client.setSwitchAndWait(Camera, "SIMULATE_BAYER", "INDI_DISABLED", WaitMs, &error));
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->bayer, BayerPattern::RGGB);
    const QPoint peak = brightest(*frame, QRect(280, 180, 41, 41));
    EXPECT_LE(std::abs(peak.x() - 300), 1);
    EXPECT_LE(std::abs(peak.y() - 200), 1);

    // Balanced site by site, the same sky sent grey gives the same HFD, within 3 %, for each
    // star; exposed long enough that the noise moves the HFD by less.
    ASSERT_TRUE(client.setSwitchAndWait(Camera, "SIMULATE_BAYER", "INDI_ENABLED", WaitMs, &error));
    const FrameHandle colour = client.exposeAndWait(Camera, 1.0, WaitMs, &error);
    ASSERT_TRUE(client.setSwitchAndWait(Camera, "SIMULATE_BAYER", "INDI_DISABLED", WaitMs, &error));
    const FrameHandle grey = client.exposeAndWait(Camera, 1.0, WaitMs, &error);
    ASSERT_TRUE(colour && grey) << error.toStdString();
    ASSERT_EQ(colour->bayer, BayerPattern::RGGB);
    ASSERT_EQ(grey->bayer, BayerPattern::None);
    for (const CatalogueStar& star : stars()) {
        const int x = int(std::lround(star.x)), y = int(std::lround(star.y));
        const StarMeasurement fromColour = measureStar(frameRows(*colour), x, y);
        const StarMeasurement fromGrey = measureStar(frameRows(*grey), x, y);
        ASSERT_TRUE(fromColour.found() && fromGrey.found()) << star.x;
        EXPECT_NEAR(fromColour.hfd / fromGrey.hfd, 1.0, 0.03)
            << fromColour.hfd << " " << fromGrey.hfd;
    }
}

TEST(IndiClient, FocuserMovesToAPositionAndReportsIt) {
    IndiServer server({"indi_simulator_focus"});
    IndiClient client;
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({Focuser}, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(Focuser, WaitMs, &error)) << error.toStdString();
    // The simulator spends DELAY microseconds on every step.
    ASSERT_TRUE(
        client.waitUntil([&] { return client.property(Focuser, "DELAY").has_value(); }, WaitMs));
    ASSERT_TRUE(client.setNumbersAndWait(Focuser, "DELAY", {{"DELAY_VALUE", 0}}, WaitMs, &error))
        << error.toStdString();

    const auto limits = client.focuserLimits(Focuser);
    ASSERT_TRUE(limits);
    EXPECT_LT(limits->minimum, limits->maximum);

    const auto reached = client.moveFocuserAndWait(Focuser, 31234, WaitMs, &error);
    ASSERT_TRUE(reached) << error.toStdString();
    EXPECT_EQ(*reached, 31234);
    EXPECT_EQ(client.focuserPosition(Focuser), 31234);
    EXPECT_FALSE(client.focuserBusy(Focuser));

    QSignalSpy moved(&client, &IndiClient::focuserMoved);
    ASSERT_TRUE(client.moveFocuserBy(Focuser, FocusDirection::In, 234, &error));
    ASSERT_TRUE(client.waitUntil([&] { return moved.count() == 1; }, WaitMs));
    EXPECT_EQ(moved.at(0).at(1).toInt(), 31000);
    ASSERT_TRUE(client.moveFocuserBy(Focuser, FocusDirection::Out, 500, &error));
    ASSERT_TRUE(client.waitUntil([&] { return moved.count() == 2; }, WaitMs));
    EXPECT_EQ(moved.at(1).at(1).toInt(), 31500);

    EXPECT_FALSE(client.moveFocuserTo(Focuser, limits->maximum + 1, &error));
    EXPECT_TRUE(error.contains("outside")) << error.toStdString();
}

// Our simulator's focuser at 1000 steps a second. A long move of a slow focuser is not cut off
// at the deadline of a focuser of unknown speed: the deadline grows with the way, at the speed
// the focuser showed on its earlier moves.
TEST(IndiClient, MoveDeadlineGrowsWithTheWayAtTheMeasuredSpeed) {
    const QString Sim = test::OurSimulator;
    IndiServer server({NUVAREL_SIM_DRIVER});
    IndiClient client;
    test::readyOurSimulator(client, server, 50000, {1000, false, 0});
    if (HasFatalFailure())
        return;
    QString error;
    ASSERT_EQ(client.moveFocuserAndWait(Sim, 50500, WaitMs, &error), 50500) << error.toStdString();
    const std::optional<double> speed = client.focuserSpeed(Sim);
    ASSERT_TRUE(speed);
    EXPECT_GT(*speed, 0);
    EXPECT_LE(*speed, 1000);
    // 5000 steps take 5 s at least, beyond the 3 s of any answer now.
    client.setDeadlineMs(3000);
    EXPECT_GE(client.moveDeadlineMs(Sim, 45500), 3000 + 10000);
    EXPECT_EQ(client.moveFocuserAndWait(Sim, 45500, WaitMs, &error), 45500) << error.toStdString();
}

// FOCUS_ABORT_MOTION stops a move under way where the focuser stands, and that move is over
// for the client: neither an arrival nor a failure follows.
TEST(IndiClient, AbortStopsAMoveWhereTheFocuserStands) {
    const QString Sim = test::OurSimulator;
    IndiServer server({NUVAREL_SIM_DRIVER});
    IndiClient client;
    test::readyOurSimulator(client, server, 50000, {2000, false, 0});
    if (HasFatalFailure())
        return;
    QSignalSpy moved(&client, &IndiClient::focuserMoved);
    QSignalSpy failed(&client, &IndiClient::focuserMoveFailed);
    QString error;
    ASSERT_TRUE(client.moveFocuserTo(Sim, 70000, &error)) << error.toStdString();
    ASSERT_TRUE(client.waitUntil(
        [&] { return client.focuserBusy(Sim) && client.focuserPosition(Sim) > 50500; }, WaitMs));
    ASSERT_TRUE(client.abortFocuser(Sim, &error)) << error.toStdString();
    ASSERT_TRUE(client.waitUntil([&] { return !client.focuserBusy(Sim); }, WaitMs));
    const int stopped = client.focuserPosition(Sim).value_or(-1);
    EXPECT_GT(stopped, 50500);
    EXPECT_LT(stopped, 70000);
    EXPECT_EQ(test::readFocuserFresh(server, Sim).position, stopped);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(failed.count(), 0);
}

// The camera simulator watches the focuser simulator's position (SIM_FOCUSING holds the
// best one): the whole chain an automatic focus drives, with the star's peak falling as the
// focuser leaves best focus.
TEST(IndiClient, StarBlursAsTheFocuserLeavesBestFocus) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"}, {{300.3, 200.7, 7.0}});
    IndiClient client;
    readyCamera(client, server);
    QString error;
    // The camera may be announced before the focuser.
    ASSERT_TRUE(client.waitForDevices({Focuser}, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait(Focuser, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.setNumbersAndWait(Focuser, "DELAY", {{"DELAY_VALUE", 0}}, WaitMs, &error))
        << error.toStdString();
    const auto focusing = client.property(Camera, "SIM_FOCUSING");
    ASSERT_TRUE(focusing);
    const int best = static_cast<int>(focusing->numbers.at("SIM_FOCUS_POSITION"));

    auto peakAt = [&](int position) {
        EXPECT_TRUE(client.moveFocuserAndWait(Focuser, position, WaitMs, &error))
            << error.toStdString();
        const FrameHandle frame = client.exposeAndWait(Camera, 0.2, WaitMs, &error);
        EXPECT_TRUE(frame) << error.toStdString();
        if (!frame)
            return 0.0f;
        const QPoint p = brightest(*frame, QRect(280, 180, 41, 41));
        return frame->at(p.x(), p.y()) - stretchLevels(*frame).black;
    };
    const float sharp = peakAt(best);
    const float blurred = peakAt(best + 20000);
    EXPECT_GT(sharp, 0);
    EXPECT_LT(blurred, sharp / 2) << "sharp " << sharp << ", blurred " << blurred;
}

TEST(IndiClient, ServerKilledMidExposureIsReported) {
    IndiServer server({"indi_simulator_ccd"});
    IndiClient client;
    readyCamera(client, server);
    QSignalSpy lost(&client, &IndiClient::serverLost);
    QSignalSpy failed(&client, &IndiClient::exposureFailed);
    QString error;
    ASSERT_TRUE(client.startExposure(Camera, 20, &error)) << error.toStdString();
    server.kill();
    ASSERT_TRUE(client.waitUntil([&] { return lost.count() == 1 && failed.count() == 1; },
                                 client.deadlineMs()));
    EXPECT_TRUE(failed.at(0).at(1).toString().contains("went away"));
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.startExposure(Camera, 1, &error));
}

// Disconnected with an exposure and a move under way: both end at once with the message, and
// the client says it is disconnected; nothing is left waiting for an answer that cannot come.
TEST(IndiClient, DisconnectEndsEveryWaitWithItsMessage) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"});
    IndiClient client;
    readyCameraAndFocuser(client, server);
    QString error;
    QSignalSpy exposureFailed(&client, &IndiClient::exposureFailed);
    QSignalSpy moveFailed(&client, &IndiClient::focuserMoveFailed);
    QSignalSpy disconnected(&client, &IndiClient::disconnected);
    ASSERT_TRUE(client.startExposure(Camera, 20, &error)) << error.toStdString();
    // No event is taken in before the disconnect: the move is under way for the client.
    ASSERT_TRUE(client.moveFocuserTo(Focuser, 12345, &error)) << error.toStdString();
    client.disconnectFromServer();
    const QString message = "Disconnected from the INDI server at " + server.address();
    ASSERT_EQ(exposureFailed.count(), 1);
    EXPECT_EQ(exposureFailed.at(0).at(1).toString(), message);
    ASSERT_EQ(moveFailed.count(), 1);
    EXPECT_EQ(moveFailed.at(0).at(1).toString(), message);
    ASSERT_EQ(disconnected.count(), 1);
    EXPECT_EQ(disconnected.at(0).at(0).toString(), message);
    EXPECT_FALSE(client.isConnected());
    // Once only: closing again says nothing.
    client.disconnectFromServer();
    EXPECT_EQ(disconnected.count(), 1);
}

// Stopped drivers: the server still stands, the devices never answer. Every operation that
// waits for one (here an exposure and a move) is reported at the client's deadline.
TEST(IndiClient, DevicesThatStopAnsweringAreReportedAtTheDeadline) {
    IndiServer server({"indi_simulator_ccd", "indi_simulator_focus"});
    IndiClient client;
    readyCameraAndFocuser(client, server);
    QString error;
    const qint64 camera = server.driverPid("indi_simulator_ccd");
    const qint64 focuser = server.driverPid("indi_simulator_focus");
    ASSERT_NE(camera, 0);
    ASSERT_NE(focuser, 0);
    client.setDeadlineMs(2000);
    QSignalSpy exposureFailed(&client, &IndiClient::exposureFailed);
    QSignalSpy moveFailed(&client, &IndiClient::focuserMoveFailed);
    ::kill(static_cast<pid_t>(camera), SIGSTOP);
    ::kill(static_cast<pid_t>(focuser), SIGSTOP);
    const bool exposing = client.startExposure(Camera, 0.1, &error);
    const bool moving = client.moveFocuserTo(Focuser, 12345, &error);
    const bool reported = client.waitUntil(
        [&] { return exposureFailed.count() == 1 && moveFailed.count() == 1; }, WaitMs);
    ::kill(static_cast<pid_t>(camera), SIGCONT);
    ::kill(static_cast<pid_t>(focuser), SIGCONT);
    ASSERT_TRUE(exposing && moving) << error.toStdString();
    ASSERT_TRUE(reported);
    EXPECT_TRUE(exposureFailed.at(0).at(1).toString().contains("No image from " + Camera))
        << exposureFailed.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(moveFailed.at(0).at(1).toString().contains("did not finish its move"))
        << moveFailed.at(0).at(1).toString().toStdString();
}

// A camera driver as a shell script, run by the real indiserver: it defines CONNECTION,
// CCD_EXPOSURE, CCD_ABORT_EXPOSURE and CCD1 and answers each line it is sent as `cases` says
// (the cases of a sh `case "$line" in`, with $n counting the exposures asked for); `@NAME@`
// in them stands for the base64 of blobs[NAME]. What a broken, hostile or late camera puts
// on the wire.
QString scriptedCamera(const QTemporaryDir& dir, const QByteArray& cases,
                       const std::map<QByteArray, QByteArray>& blobs = {}) {
    QByteArray script = R"(#!/bin/sh
defs() {
  echo '<defSwitchVector device="Scripted Camera" name="CONNECTION" state="Ok" perm="rw" rule="OneOfMany" timeout="60"><defSwitch name="CONNECT">On</defSwitch><defSwitch name="DISCONNECT">Off</defSwitch></defSwitchVector>'
  echo '<defNumberVector device="Scripted Camera" name="CCD_EXPOSURE" state="Idle" perm="rw" timeout="60"><defNumber name="CCD_EXPOSURE_VALUE" format="%g" min="0" max="3600" step="1">1</defNumber></defNumberVector>'
  echo '<defSwitchVector device="Scripted Camera" name="CCD_ABORT_EXPOSURE" state="Idle" perm="rw" rule="AtMostOne" timeout="60"><defSwitch name="ABORT">Off</defSwitch></defSwitchVector>'
  echo '<defBLOBVector device="Scripted Camera" name="CCD1" state="Idle" perm="ro" timeout="60"><defBLOB name="CCD1"/></defBLOBVector>'
}
busy() { echo '<setNumberVector device="Scripted Camera" name="CCD_EXPOSURE" state="Busy"><oneNumber name="CCD_EXPOSURE_VALUE">0</oneNumber></setNumberVector>'; }
done_() { echo '<setNumberVector device="Scripted Camera" name="CCD_EXPOSURE" state="Ok"><oneNumber name="CCD_EXPOSURE_VALUE">0</oneNumber></setNumberVector>'; }
image() { echo "<setBLOBVector device=\"Scripted Camera\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"$1\" format=\".fits\">$2</oneBLOB></setBLOBVector>"; }
n=0
while read -r line; do
  case "$line" in
  *getProperties*) defs ;;
  *'<newNumberVector'*) n=$((n + 1)) ;;
  esac
  case "$line" in
@CASES@
  esac
done
)";
    script.replace("@CASES@", cases);
    for (const auto& [name, bytes] : blobs)
        script.replace("@" + name + "@", bytes.toBase64());
    const QString path = dir.filePath("scripted_camera");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void connectScriptedCamera(IndiClient& client, const IndiServer& server) {
    QString error;
    ASSERT_TRUE(client.connectToServer(server.address(), &error)) << error.toStdString();
    ASSERT_TRUE(client.waitForDevices({"Scripted Camera"}, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(client.connectDeviceAndWait("Scripted Camera", WaitMs, &error))
        << error.toStdString();
    // A driver that does not say it is a camera is one once its exposure and image are known.
    ASSERT_TRUE(client.waitUntil(
        [&] {
            return client.property("Scripted Camera", "CCD_EXPOSURE") &&
                   client.isDeviceConnected("Scripted Camera");
        },
        WaitMs));
}

// A camera that answers every exposure with bytes that are not FITS: reported as a failed
// exposure, and the client goes on answering.
TEST(IndiClient, ImageThatIsNotFitsIsReportedAsAFailedExposure) {
    QTemporaryDir dir;
    IndiServer server({scriptedCamera(dir, R"(*'<newNumberVector'*) busy; image 20 '@NOFITS@' ;;)",
                                      {{"NOFITS", "this is no FITS file"}})});
    IndiClient client;
    connectScriptedCamera(client, server);
    QString error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(client.exposeAndWait("Scripted Camera", 0.1, WaitMs, &error));
        EXPECT_TRUE(error.contains("cannot be read") && error.contains("not a FITS file"))
            << error.toStdString();
    }
}

// A camera whose first exposure, stopped, was past stopping: its image comes as the next
// exposure is asked for, before that one starts. It is not the next exposure's image.
TEST(IndiClient, LateImageOfAStoppedExposureIsNotTheNextOnes) {
    const auto fits = [](long side) {
        return QByteArray::fromStdString([&] {
            const auto bytes =
                test::makeFits(USHORT_IMG, {side, side}, std::vector<double>(side * side, 7));
            return std::string(bytes.begin(), bytes.end());
        }());
    };
    const QByteArray late = fits(4), next = fits(8);
    QTemporaryDir dir;
    const QByteArray cases = R"(*'<newNumberVector'*)
    if [ $n -eq 1 ]; then busy; fi
    if [ $n -eq 2 ]; then image )" +
                             QByteArray::number(late.size()) + R"( '@LATE@'; busy; image )" +
                             QByteArray::number(next.size()) + R"( '@NEXT@'; done_; fi ;;)";
    IndiServer server({scriptedCamera(dir, cases, {{"LATE", late}, {"NEXT", next}})});
    IndiClient client;
    connectScriptedCamera(client, server);
    QString error;
    ASSERT_TRUE(client.startExposure("Scripted Camera", 5, &error)) << error.toStdString();
    ASSERT_TRUE(client.waitUntil(
        [&] {
            return client.property("Scripted Camera", "CCD_EXPOSURE")->state ==
                   PropertyValue::State::Busy;
        },
        WaitMs));
    client.stopExposures("Scripted Camera");
    const FrameHandle frame = client.exposeAndWait("Scripted Camera", 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->width, 8);
}

// A camera streaming video beside the exposure: its stream's frames come as CCD1 too, in
// a format of their own; they pass by, and the exposure gets its FITS image.
TEST(IndiClient, VideoStreamFramesAreNotTheExposures) {
    const auto bytes = test::makeFits(USHORT_IMG, {8, 8}, std::vector<double>(64, 7));
    const QByteArray fits(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    const QByteArray video = "raw video frame";
    QTemporaryDir dir;
    const QByteArray cases = R"(*'<newNumberVector'*)
    busy; echo '<setBLOBVector device="Scripted Camera" name="CCD1" state="Ok"><oneBLOB name="CCD1" size=")" +
                             QByteArray::number(video.size()) +
                             R"(" format=".stream">@VIDEO@</oneBLOB></setBLOBVector>'
    image )" + QByteArray::number(fits.size()) +
                             R"( '@FITS@'; done_ ;;)";
    IndiServer server({scriptedCamera(dir, cases, {{"VIDEO", video}, {"FITS", fits}})});
    IndiClient client;
    connectScriptedCamera(client, server);
    QString error;
    const FrameHandle frame = client.exposeAndWait("Scripted Camera", 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString();
    EXPECT_EQ(frame->width, 8);
}

TEST(IndiClient, ChainedServerDeliversTheRemoteCamerasFrame) {
    IndiServer remote({"indi_simulator_ccd"}, {{300.3, 200.7, 9.0}});
    IndiServer local({Camera + "@localhost:" + QString::number(remote.port())});
    IndiClient client;
    readyCamera(client, local);
    QString error;
    const FrameHandle frame = client.exposeAndWait(Camera, 0.1, WaitMs, &error);
    ASSERT_TRUE(frame) << error.toStdString() << local.log().toStdString();
    const QPoint peak = brightest(*frame);
    EXPECT_LE(std::abs(peak.x() - 300), 1);
    EXPECT_LE(std::abs(peak.y() - 201), 1);
}

} // namespace
} // namespace nuvarel::indi
