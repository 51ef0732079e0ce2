#include "IndiServer.h"
#include "analysis/star/FocusReading.h"
#include "imaging/core/Bitmap.h"
#include "imaging/io/PictureFile.h"
#include "indi/FrameRows.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"
#include "ui/FocusReadout.h"
#include "ui/FocusWindow.h"
#include "ui/VCurvePlot.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <optional>
#include <utility>

namespace {

using nuvarel::indi::test::IndiServer;

const QString Camera = "CCD Simulator";
constexpr int WaitMs = 30000;

class FocusWindowTest : public FormFixture {
  protected:
    // The camera ready for short exposures: the simulator needs a focal length to draw stars
    // and polls its exposures every second unless told otherwise.
    void readyCamera(FocusWindow& window) {
        ASSERT_TRUE(
            runEventsUntil([&] { return window.cameraBox()->findText(Camera) >= 0; }, WaitMs));
        window.cameraBox()->setCurrentText(Camera);
        auto& client = window.client();
        QString error;
        ASSERT_TRUE(client.connectDeviceAndWait(Camera, WaitMs, &error)) << error.toStdString();
        ASSERT_TRUE(client.setNumbersAndWait(
            Camera, "SCOPE_INFO", {{"FOCAL_LENGTH", 1000}, {"APERTURE", 100}}, WaitMs, &error))
            << error.toStdString();
        ASSERT_TRUE(client.setNumbersAndWait(Camera, "POLLING_PERIOD", {{"PERIOD_MS", 100}}, WaitMs,
                                             &error))
            << error.toStdString();
        window.exposureBox()->setValue(0.1);
    }

    // Exposures until the main window shows the frame file with its timer on, then no more;
    // the main window then shows the last frame written, pixel for pixel as the file reads.
    // The read-out measures it at the camera's depth, not as its 8-bit picture.
    void framesReachTheMainWindow(FocusWindow& window) {
        QObject scope; // the connections below end with this function
        nuvarel::indi::FrameHandle last;
        QObject::connect(&window.client(), &nuvarel::indi::IndiClient::frameReceived, &scope,
                         [&](const QString&, nuvarel::indi::FrameHandle frame) { last = frame; });
        window.exposeButton()->click();
        ASSERT_TRUE(runEventsUntil(
            [&] { return TimerRefreshOn && form->OpenDialog1.FileName == window.frameFile(); },
            WaitMs))
            << window.status().toStdString();
        // Stopped as the second frame is shown, before the next exposure begins: no frame can
        // come after it.
        int shown = 0;
        QObject::connect(&window, &FocusWindow::frameShown, &scope, [&] {
            if (++shown == 2)
                window.exposeButton()->click();
        });
        ASSERT_TRUE(runEventsUntil([&] { return shown >= 2; }, WaitMs));
        // The timer reloads a frame that changed at the scan point; "Refresh Image" reloads
        // whatever the file holds now.
        form->SpeedButton2->click();

        const nuvarel::Picture file = nuvarel::loadPictureFile(window.frameFile().toStdString());
        const nuvarel::Bitmap& expected = *file.bitmap();
        const nuvarel::Bitmap& shownBitmap = *picture().picture().bitmap();
        ASSERT_EQ(shownBitmap.width(), expected.width());
        ASSERT_EQ(shownBitmap.height(), expected.height());
        int different = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                different += shownBitmap.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(different, 0);

        ASSERT_TRUE(last);
        form->SpeedButton1->click(); // "Look for Bright Stars": the scan point on the star
        const nuvarel::ReadoutText deep = nuvarel::readoutText(
            nuvarel::readFocus(nuvarel::indi::frameRows(*last, window.client().cameraTop(Camera)),
                               ScanX, ScanY),
            false);
        ASSERT_NE(deep.details.find("Peak"), std::string::npos)
            << deep.details << " at " << ScanX << "," << ScanY
            << " shown: " << form->Readout->detailsLabel()->text().toStdString();
        // Beyond what 8 bits hold, so the picture's own levels could not have given it.
        ASSERT_GT(std::stoi(deep.details.substr(deep.details.find("Peak") + 5)), 255);
        ASSERT_TRUE(runEventsUntil(
            [&] {
                return !form->Readout->isMeasuring() &&
                       form->Readout->detailsLabel()->text().toStdString().starts_with(
                           deep.details);
            },
            WaitMs))
            << form->Readout->detailsLabel()->text().toStdString() << " / " << deep.details;
        EXPECT_EQ(form->Readout->hfdLabel()->text().toStdString(), deep.hfd);
    }
};

// A camera on the local server: its frames reach the main window through the frame file,
// pixel for pixel as the file itself reads.
TEST_F(FocusWindowTest, FramesFromTheCameraShowInTheMainWindowAsTheirFileReads) {
    IndiServer server({"indi_simulator_ccd"}, {{640.3, 480.6, 6.0}});
    FocusWindow* window = form->ShowFocusWindow(server.address());
    ASSERT_TRUE(window->client().isConnected()) << window->status().toStdString();
    readyCamera(*window);
    framesReachTheMainWindow(*window);
}

// The server at the telescope, reached through another server here that chains its camera.
TEST_F(FocusWindowTest, FramesFromARemoteServerReachTheMainWindow) {
    IndiServer telescope({"indi_simulator_ccd"}, {{640.3, 480.6, 6.0}});
    IndiServer here({Camera + "@" + telescope.address()});
    FocusWindow* window = form->ShowFocusWindow(here.address());
    ASSERT_TRUE(window->client().isConnected()) << window->status().toStdString();
    readyCamera(*window);
    framesReachTheMainWindow(*window);
}

// Our own simulator with a Bahtinov mask, 10000 steps out: one press of Autofocus, the method
// left to the window, focuses through the mask and plots each error against the position
// with the line through them.
TEST_F(FocusWindowTest, AutofocusThroughTheMaskPlotsTheErrorLine) {
    const QString device = "Nuvarel Simulator";
    IndiServer server({NUVAREL_SIM_DRIVER});
    FocusWindow* window = form->ShowFocusWindow(server.address());
    ASSERT_TRUE(window->client().isConnected()) << window->status().toStdString();
    ASSERT_TRUE(runEventsUntil([&] { return window->cameraBox()->findText(device) >= 0; }, WaitMs));
    window->cameraBox()->setCurrentText(device);
    window->focuserBox()->setCurrentText(device);
    auto& client = window->client();
    QString error;
    ASSERT_TRUE(client.connectDeviceAndWait(device, WaitMs, &error)) << error.toStdString();
    ASSERT_TRUE(
        client.waitUntil([&] { return client.property(device, "SIM_MASK").has_value(); }, WaitMs));
    ASSERT_TRUE(client.setSwitchAndWait(device, "SIM_MASK", "MASK_ON", WaitMs, &error))
        << error.toStdString();
    ASSERT_EQ(client.moveFocuserAndWait(device, 60000, WaitMs, &error), 60000)
        << error.toStdString();
    window->exposureBox()->setValue(0.05);
    window->methodBox()->setCurrentIndex(0); // Auto
    window->backlashBox()->setValue(0);

    std::optional<std::pair<bool, QString>> outcome;
    QObject::connect(window, &FocusWindow::focusFinished,
                     [&](bool ok, const QString& message) { outcome.emplace(ok, message); });
    window->autofocusButton()->click();
    ASSERT_TRUE(runEventsUntil([&] { return outcome.has_value(); }, 2 * WaitMs))
        << window->status().toStdString();
    ASSERT_TRUE(outcome->first) << outcome->second.toStdString();
    EXPECT_TRUE(outcome->second.startsWith("best focus ")) << outcome->second.toStdString();
    EXPECT_TRUE(outcome->second.contains("Bahtinov")) << outcome->second.toStdString();
    const auto& errors = window->plot()->errors();
    ASSERT_GE(errors.size(), 3u);
    EXPECT_LE(errors.size(), 4u);
    EXPECT_EQ(errors.front().position, 60000);
    EXPECT_LT(std::abs(errors.back().error), 0.1);
    EXPECT_LE(std::abs(errors.back().position - 50000), 400);
    // The run's frames reached the main window too.
    EXPECT_EQ(form->OpenDialog1.FileName, window->frameFile());
}

FocusWindow* shownFocusWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<FocusWindow*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

// A click on the read-out's large number opens the focus window, the same one each time; a
// server that is not there says so in it.
TEST_F(FocusWindowTest, OpensByAClickOnTheLargeNumberAndSaysWhenNoServerAnswers) {
    ASSERT_EQ(shownFocusWindow(), nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Readout->hfdLabel(), &press);
    FocusWindow* window = shownFocusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(form->ShowFocusWindow(), window);

    const QString nowhere = "localhost:" + QString::number(IndiServer::freePort());
    EXPECT_FALSE(window->connectToServer(nowhere));
    EXPECT_FALSE(window->status().isEmpty());
}

} // namespace
