#include "support/DiagramReading.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"

#include <QLabel>
#include <QTimer>

namespace {

using namespace nuvarel;
using frames::BmpBuilder;

// Frames of a star at the scan point (50, 10), at a brightness the test chooses.
std::vector<std::uint8_t> frameWithPeak(int peak) {
    return BmpBuilder::rgb24(120, 30,
                             [peak](int x, int y) {
                                 const int v =
                                     y == 10 ? std::max(0, peak - 4 * std::abs(x - 50)) : 0;
                                 return rgb(std::uint8_t(v), 0, 0);
                             })
        .build();
}

class TimerTest : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        file = openFrame(frameWithPeak(100));
        form->ScrollBar1->setValue(50);
        form->ScrollBar2->setValue(10);
        form->SpeedButton5->click(); // blue profile, marker gone
        ASSERT_TRUE(dialogs.errors.isEmpty());
    }

    // Writes the next frame and waits for the tick that profiles it.
    void expectProfileAfterWriting(int peak, ColorValue color) {
        frames::write(file, frameWithPeak(peak));
        ASSERT_TRUE(runEventsUntil([&] { return ProfileColor == color; })) << peak;
        EXPECT_EQ(barHeight(diagram(), 150, color), peak);
        EXPECT_EQ(form->Label1->text(), QString("max.Peak: %1").arg(peak));
    }

    QString file;
};

TEST_F(TimerTest, TheSwitchTogglesTimerAndCaption) {
    form->SpeedButton8->click();
    EXPECT_TRUE(TimerRefreshOn);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->SpeedButton8->text(), "Timerrefresh ist an");
    form->SpeedButton8->click();
    EXPECT_FALSE(TimerRefreshOn);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->SpeedButton8->text(), "Timerrefresh ist aus");
}

TEST_F(TimerTest, ChangedFramesDrawRedGreenBlackThenAFreshDiagramInBlue) {
    TickCounter ticks(form->Timer1);
    form->SpeedButton8->click();
    ASSERT_TRUE(ticks.waitForMore(2));
    EXPECT_EQ(ProfileColor, clBlue) << "an unchanged file draws nothing";

    expectProfileAfterWriting(120, clRed);
    EXPECT_EQ(barHeight(diagram(), 150, clBlue), 0); // red drawn over the blue bar
    expectProfileAfterWriting(60, clGreen);
    // A lower bar leaves the top of the higher one standing above it.
    const Bitmap& d = diagram().bitmapOrNewWhite();
    EXPECT_EQ(d.pixel(150, 255 - 60), clRed);
    expectProfileAfterWriting(140, clBlack);
    expectProfileAfterWriting(80, clBlue);
    // The diagram was cleared before the blue profile: nothing of black is left.
    EXPECT_EQ(d.pixel(150, 255 - 100), clWhite);
    expectProfileAfterWriting(90, clRed);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_FALSE(ScanPointShown);
}

TEST_F(TimerTest, ChangesAwayFromTheSamplePointsGoUnnoticed) {
    TickCounter ticks(form->Timer1);
    form->SpeedButton8->click();
    frames::write(file, BmpBuilder::rgb24(120, 30, [](int x, int y) {
                            const int v = y == 10 ? std::max(0, 100 - 4 * std::abs(x - 50))
                                                  : (x == 3 ? 200 : 0);
                            return rgb(std::uint8_t(v), 0, 0);
                        }).build());
    ASSERT_TRUE(ticks.waitForMore(2));
    EXPECT_EQ(ProfileColor, clBlue);
    EXPECT_EQ(pictureIntensity(3, 3), 0);
}

// Ticks that fail while an error box waits show no box of their own. (The timer does not
// tick while the box of one of its own ticks waits, so the box here is "Refresh Image"'s.)
TEST_F(TimerTest, AMissingFileShowsOneBoxAtATimeAndTicksRecover) {
    TickCounter ticks(form->Timer1);
    form->SpeedButton8->click();
    QFile::remove(file);
    int boxesWhileOpen = -1;
    dialogs.whileBoxOpen = [&] {
        if (boxesWhileOpen >= 0)
            return; // only the first box waits
        boxesWhileOpen = 0;
        ASSERT_TRUE(ticks.waitForMore(2)) << "no tick while the box waited";
        boxesWhileOpen = int(dialogs.errors.size());
    };
    form->SpeedButton2->click();
    EXPECT_EQ(boxesWhileOpen, 1);
    EXPECT_TRUE(
        dialogs.errors[0].endsWith("kann nicht geöffnet werden. No such file or directory."));

    // Once no box waits, each failing tick shows its own.
    ASSERT_TRUE(ticks.waitForMore(2));
    EXPECT_GE(dialogs.errors.size(), 3);
    EXPECT_EQ(dialogs.errors.last(), dialogs.errors[0]);

    const auto boxes = dialogs.errors.size();
    frames::write(file, frameWithPeak(130));
    ASSERT_TRUE(runEventsUntil([] { return ProfileColor == clRed; }));
    ASSERT_TRUE(ticks.waitForMore(2));
    EXPECT_EQ(dialogs.errors.size(), boxes) << "a box after the file came back";
}

TEST_F(TimerTest, SwitchingOffAndOnKeepsTheCycle) {
    form->SpeedButton8->click();
    expectProfileAfterWriting(120, clRed);
    form->SpeedButton8->click();
    frames::write(file, frameWithPeak(70));
    // Switched off, Timer1 stays still while a timer of its interval ticks twice.
    QTimer witness;
    witness.start(form->Timer1->interval());
    TickCounter witnessTicks(&witness);
    TickCounter ticks(form->Timer1);
    ASSERT_TRUE(witnessTicks.waitForMore(2));
    EXPECT_EQ(ticks.ticks(), 0);
    EXPECT_EQ(ProfileColor, clRed);
    form->SpeedButton8->click();
    ASSERT_TRUE(runEventsUntil([] { return ProfileColor == clGreen; }));
}

TEST_F(TimerTest, AMarkerAtTheScanPointCountsAsAChange) {
    form->SpeedButton7->click(); // flag false after the diagram: this draws the marker
    ASSERT_TRUE(ScanPointShown);
    form->SpeedButton8->click();
    ASSERT_TRUE(runEventsUntil([] { return ProfileColor == clRed; }));
    EXPECT_FALSE(ScanPointShown);
    EXPECT_EQ(pictureIntensity(58, 18), 0); // the reload removed the marker
}

} // namespace
