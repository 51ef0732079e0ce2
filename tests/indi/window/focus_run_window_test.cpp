#include "SimulatorWindow.h"
#include "ui/FocusReadout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <optional>
#include <utility>

namespace {

using nuvarel::indi::FrameHandle;

constexpr int RunStart = 54000; // 4000 steps out of best focus

// The brightest pixel of a frame: on our simulator's sky, the brightest star's.
QPoint brightest(const nuvarel::indi::FitsFrame& frame) {
    QPoint at;
    float top = -1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (frame.at(x, y) > top) {
                top = frame.at(x, y);
                at = QPoint(x, y);
            }
    return at;
}

class FocusRunWindowTest : public SimulatorWindowTest {
  protected:
    void SetUp() override {
        SimulatorWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        QObject::connect(window, &FocusWindow::focusFinished,
                         [this](bool ok, const QString& message) { outcome.emplace(ok, message); });
    }

    // An HFD run from RunStart, once it has moved the focuser and taken a few frames there.
    void startRun() {
        moveFocuser(RunStart);
        window->methodBox()->setCurrentIndex(1); // HFD
        window->backlashBox()->setValue(0);
        outcome.reset();
        QObject scope; // the connection below ends with this function
        int shown = 0;
        QObject::connect(window, &FocusWindow::frameShown, &scope, [&] { ++shown; });
        window->autofocusButton()->click();
        const bool underWay = runEventsUntil(
            [&] { return shown >= 3 && window->client().focuserPosition(Device) != RunStart; },
            WaitMs);
        ASSERT_TRUE(underWay) << window->status().toStdString();
        ASSERT_FALSE(outcome.has_value()) << outcome->second.toStdString();
        ASSERT_EQ(window->autofocusButton()->text(), "Stop");
    }

    bool waitForOutcome() {
        return runEventsUntil([&] { return outcome.has_value(); }, 4 * WaitMs);
    }

    // Clicks "Close" in the main window with the application's event loop running, as the
    // program runs it. True when that loop ended by itself, as the program then does; a
    // loop still running at the deadline is ended with another code.
    bool closeEndsTheProgram() {
        form->show();
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        deadline.start(EventDeadlineMs);
        QTimer::singleShot(0, form.get(), [this] { form->SpeedButton4->click(); });
        const int code = QApplication::exec();
        deadline.stop();
        return code == 0;
    }

    std::optional<std::pair<bool, QString>> outcome;
};

// Closing the focus window asks only while a run is under way: kept running, the run goes on
// to its end without the window; stopped, the focuser returns to where the run began.
TEST_F(FocusRunWindowTest, ClosingTheWindowDuringARunAsksWhetherToStopIt) {
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.questions.isEmpty());

    form->ShowFocusWindow();
    startRun();
    if (HasFatalFailure())
        return;
    dialogs.askAnswers = {false}; // keep running
    window->close();
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(dialogs.questions.front().contains("focus run"))
        << dialogs.questions.front().toStdString();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(waitForOutcome()) << window->status().toStdString();
    EXPECT_TRUE(outcome->first) << outcome->second.toStdString();

    form->ShowFocusWindow();
    startRun();
    if (HasFatalFailure())
        return;
    dialogs.askAnswers = {true}; // stop
    window->close();
    EXPECT_EQ(dialogs.questions.size(), 2);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(waitForOutcome()) << window->status().toStdString();
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(positionOnServer(), RunStart);
}

// "Close" in the main window ends the program with the focus window open: a run under way is
// stopped first, and the program ends once the focuser is back at the run's start.
TEST_F(FocusRunWindowTest, CloseEndsTheProgramOnceARunHasReturnedItsFocuser) {
    startRun();
    if (HasFatalFailure())
        return;
    std::optional<bool> runOverAtQuit;
    const auto quitting = QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                                           [&] { runOverAtQuit = outcome.has_value(); });
    const bool ended = closeEndsTheProgram();
    QObject::disconnect(quitting);
    ASSERT_TRUE(ended) << window->status().toStdString();
    EXPECT_EQ(runOverAtQuit, std::optional<bool>(true));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.questions.isEmpty());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(positionOnServer(), RunStart);
}

// A focuser that never comes back does not keep the program: it ends after its 30 s wait.
TEST_F(FocusRunWindowTest, CloseEndsTheProgramWhenTheFocuserDoesNotReturn) {
    startRun();
    if (HasFatalFailure())
        return;
    // Only the program's own wait can end it: the client would wait far longer for an answer.
    window->client().setDeadlineMs(10 * EventDeadlineMs);
    const qint64 driver = server->driverPid("indi_nuvarel_sim");
    ASSERT_GT(driver, 0);
    ASSERT_EQ(::kill(pid_t(driver), SIGSTOP), 0);
    const bool ended = closeEndsTheProgram();
    ::kill(pid_t(driver), SIGCONT);
    EXPECT_TRUE(ended) << window->status().toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(window->isVisible());
}

// With no run under way it ends at once, the focus window with it, without a question.
TEST_F(FocusRunWindowTest, CloseEndsTheProgramWithTheFocusWindowOpen) {
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(closeEndsTheProgram()) << window->status().toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.questions.isEmpty());
}

// During a run the controls that would move its focuser or change its frames rest; once the
// run has chosen its star, the main window's scan point (and so its read-out) is on it.
TEST_F(FocusRunWindowTest, ARunRestsTheDeviceControlsAndTheMainWindowReadsItsStar) {
    const QList<QWidget*> disturbing = {
        window->exposeButton(),    window->binningBox(), window->subframeBox(),
        window->subframeSizeBox(), window->inButton(),   window->outButton(),
        window->moveButton(),      window->cameraBox(),  window->focuserBox()};
    for (QWidget* control : disturbing)
        ASSERT_TRUE(control->isEnabled()) << control->metaObject()->className();
    FrameHandle last;
    QObject::connect(&window->client(), &nuvarel::indi::IndiClient::frameReceived,
                     [&](const QString&, FrameHandle frame) { last = std::move(frame); });
    ASSERT_EQ(ScanX, 0);
    ASSERT_EQ(ScanY, 0);

    startRun();
    if (HasFatalFailure())
        return;
    for (QWidget* control : disturbing)
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(window->autofocusButton()->isEnabled()); // to stop it

    ASSERT_TRUE(waitForOutcome()) << window->status().toStdString();
    ASSERT_TRUE(outcome->first) << outcome->second.toStdString();
    for (QWidget* control : disturbing)
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();

    ASSERT_TRUE(last);
    const QPoint star = brightest(*last);
    EXPECT_LE(std::abs(ScanX - star.x()), 3) << ScanX << " vs " << star.x();
    EXPECT_LE(std::abs(ScanY - star.y()), 3) << ScanY << " vs " << star.y();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return !form->Readout->isMeasuring() &&
                   form->Readout->hfdLabel()->text().startsWith("HFD ") &&
                   form->Readout->hfdLabel()->text() != "HFD --";
        },
        WaitMs))
        << form->Readout->hfdLabel()->text().toStdString() << " / "
        << form->Readout->detailsLabel()->text().toStdString();
}

// "around the star" centres the subframe on the star under the scan point whatever the
// last frame's binning and origin: from a whole frame binned 2, then from that subframe to
// one binned 1. The main window's scan point follows the star into each new frame.
TEST_F(FocusRunWindowTest, AroundTheStarCentresTheSubframeOnItAtAnyBinningAndOrigin) {
    window->binningBox()->setValue(2);
    window->subframeBox()->setChecked(false);
    FrameHandle whole = exposeFrames(1);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->width, 320);
    ASSERT_EQ(whole->height, 240);
    form->SpeedButton1->click(); // "Look for Bright Stars" puts the scan point on it
    const QPoint star = brightest(*whole);
    ASSERT_LE(std::abs(ScanX - star.x()) + std::abs(ScanY - star.y()), 2);

    struct Step {
        int binning;
        int side;
    };
    for (const Step step : {Step{2, 64}, Step{1, 48}}) {
        SCOPED_TRACE(step.binning);
        window->binningBox()->setValue(step.binning);
        window->subframeBox()->setChecked(true);
        window->subframeSizeBox()->setValue(step.side);
        const FrameHandle sub = exposeFrames(1);
        ASSERT_TRUE(sub) << window->status().toStdString();
        ASSERT_EQ(sub->width, step.side);
        ASSERT_EQ(sub->height, step.side);
        const QPoint at = brightest(*sub);
        EXPECT_LE(std::abs(at.x() - step.side / 2), 2) << at.x();
        EXPECT_LE(std::abs(at.y() - step.side / 2), 2) << at.y();
        EXPECT_LE(std::abs(ScanX - at.x()) + std::abs(ScanY - at.y()), 3)
            << ScanX << "," << ScanY << " vs " << at.x() << "," << at.y();
    }
    // Unticked, the camera reads its whole sensor again, and the scroll bars reach all of it.
    window->subframeBox()->setChecked(false);
    const FrameHandle full = exposeFrames(1);
    ASSERT_TRUE(full) << window->status().toStdString();
    EXPECT_EQ(full->width, 640);
    EXPECT_EQ(full->height, 480);
    EXPECT_EQ(form->ScrollBar1->maximum(), 639);
    EXPECT_EQ(form->ScrollBar2->maximum(), 479);
    EXPECT_EQ(dialogs.errors, QStringList());
}

// A subframe the camera does not take is said, and no exposure starts: here a driver that
// stopped answering, the camera's deadline passing.
TEST_F(FocusRunWindowTest, ASubframeTheCameraDoesNotTakeIsSaidAndNothingIsExposed) {
    ASSERT_TRUE(exposeFrames(1));
    window->subframeBox()->setChecked(true);
    const qint64 driver = server->driverPid("indi_nuvarel_sim");
    ASSERT_GT(driver, 0);
    ASSERT_EQ(::kill(pid_t(driver), SIGSTOP), 0);
    window->exposeButton()->click();
    ::kill(pid_t(driver), SIGCONT);
    EXPECT_TRUE(window->status().contains("CCD_FRAME")) << window->status().toStdString();
    EXPECT_EQ(window->exposeButton()->text(), "Start");
}

} // namespace
