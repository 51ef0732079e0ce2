#include "support/DiagramReading.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"

#include "capture_simulator/Options.h"
#include "capture_simulator/Simulator.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <cstring>

namespace {

using namespace nuvarel;
namespace sim = nuvarel::capture_sim;

// The real capture simulator rewrites the frame in place, in several writes with pauses,
// while the timer refresh watches it. Every profile must come from one whole frame.
class CaptureSimulatorTest : public FormFixture {
  protected:
    void TearDown() override {
        simulator.kill();
        simulator.waitForFinished();
    }

    QStringList arguments() const {
        return {"--output",       path("frame.bmp"),
                "--interval",     "30",
                "--mode",         "inplace",
                "--chunk-pause",  "4",
                "--width",        "160",
                "--height",       "100",
                "--depth",        "24",
                "--brightness",   "2000",
                "--focus-period", "3",
                "--seed",         "7",
                "--quiet"};
    }

    // The frame number whose pixels the picture holds, searched from `from` on through all
    // the frames the simulator can write (one per 30 ms) while a test waits; -1 if none.
    std::int64_t matchingFrame(const sim::SimOptions& options, std::int64_t from) {
        const Bitmap& shown = *picture().picture().bitmap();
        for (std::int64_t k = from; k < from + EventDeadlineMs / 30; ++k) {
            const auto bytes = sim::driftFrameBytes(options, k);
            if (bytes.size() == 54 + shown.byteCount() &&
                std::memcmp(bytes.data() + 54, shown.bits(), shown.byteCount()) == 0)
                return k;
        }
        return -1;
    }

    void expectDiagramShowsThePicturesRow(ColorValue color) {
        for (int c = 0; c < 300; ++c) {
            const int v = pictureIntensity(ScanX + c - 150, ScanY);
            ASSERT_EQ(barHeight(diagram(), c, color), v) << "column " << c;
        }
    }

    QProcess simulator;
};

TEST_F(CaptureSimulatorTest, EveryProfileComesFromOneWholeFrame) {
    const QStringList args = arguments();
    std::vector<std::string> plain;
    for (const QString& a : args)
        plain.push_back(a.toStdString());
    const sim::ParseResult parsed = sim::parseOptions(plain);
    ASSERT_EQ(parsed.action, sim::ParseResult::Action::Run) << parsed.error;

    simulator.start(NUVAREL_CAPTURE_SIM, args);
    ASSERT_TRUE(simulator.waitForStarted());
    ASSERT_TRUE(runEventsUntil([&] { return QFileInfo(path("frame.bmp")).size() > 54; }));

    // A frame may be met mid-write here too: the reload then fails or waits, so retry.
    ASSERT_TRUE(runEventsUntil([&] {
        dialogs.errors.clear();
        open(path("frame.bmp"));
        return dialogs.errors.isEmpty();
    }));
    dialogs.fileAnswers.clear();
    form->SpeedButton1->click(); // onto the star
    form->SpeedButton5->click();
    form->SpeedButton8->click();
    dialogs.errors.clear();

    // Every profile is checked against the frames; five of them make the run.
    int profiles = 0;
    std::int64_t frame = 0;
    ColorValue seenColor = ProfileColor;
    QString seenLabel = form->Label1->text();
    QElapsedTimer clock;
    clock.start();
    while (profiles < 5) {
        ASSERT_LT(clock.elapsed(), EventDeadlineMs) << "only " << profiles << " profiles";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (ProfileColor == seenColor && form->Label1->text() == seenLabel)
            continue;
        seenColor = ProfileColor;
        seenLabel = form->Label1->text();
        ++profiles;
        frame = matchingFrame(parsed.options, frame);
        ASSERT_GE(frame, 0) << "profile " << profiles << " was drawn from a torn frame";
        expectDiagramShowsThePicturesRow(ProfileColor);
    }
    // A tick that meets the frame mid-write waits for the writer only briefly, and on a busy
    // machine the writer may take longer: that tick is refused, as any file held by a writer
    // is. Nothing else may fail.
    for (const QString& error : dialogs.errors)
        EXPECT_TRUE(error.endsWith("because it is being used by another process."))
            << error.toStdString();
}

} // namespace
