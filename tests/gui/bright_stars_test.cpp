#include "support/EventPump.h"
#include "support/FormFixture.h"

#include <QTimer>

namespace {

using BrightStarsTest = FormFixture;

TEST_F(BrightStarsTest, ReportsValueRowAndColumnThenMarksTheStar) {
    openFrame(frames::star(80, 60, 31, 17, 137));
    form->SpeedButton1->click();
    EXPECT_EQ(dialogs.messages, (QStringList{"137", "17", "31"}));
    EXPECT_EQ(ScanX, 31);
    EXPECT_EQ(ScanY, 17);
    EXPECT_TRUE(ScanPointShown);
    EXPECT_EQ(pictureIntensity(31, 17), 255);
    EXPECT_EQ(pictureIntensity(39, 25), 255);
    EXPECT_EQ(form->ScrollBar1->value(), 0); // the scroll bars stay
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(BrightStarsTest, SearchesThePictureAsItIsMarkerIncluded) {
    openFrame(frames::star(80, 60, 60, 40, 137));
    form->ScrollBar1->setValue(30);
    form->ScrollBar2->setValue(30); // marker around (30, 30): its first red pixel in column order
    form->SpeedButton1->click();
    EXPECT_EQ(dialogs.messages, (QStringList{"255", "20", "19"}));
    // Both markers now lie on the picture.
    EXPECT_EQ(pictureIntensity(30, 30), 255);
    EXPECT_EQ(pictureIntensity(19, 20), 255);
}

TEST_F(BrightStarsTest, AnIconFailsAtTheFirstReadAfterTheFlag) {
    openFrame(frames::star(80, 60, 31, 17, 137));
    form->SpeedButton7->click();
    ASSERT_FALSE(ScanPointShown);
    picture().setPicture(nuvarel::Picture::icon(QImage(16, 16, QImage::Format_ARGB32)));
    form->SpeedButton1->click();
    EXPECT_TRUE(ScanPointShown);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(dialogs.errors,
              QStringList{"Bild kann nur geändert werden, wenn es ein Bitmap enthält."});
}

TEST_F(BrightStarsTest, TimerTicksRunWhileTheBoxesWaitAndSeeTheOldScanPoint) {
    const QString file = openFrame(frames::star(80, 60, 31, 17, 137));
    form->SpeedButton8->click();
    int ticksSeen = 0;
    dialogs.whileBoxOpen = [&] {
        if (ticksSeen++ > 0)
            return;
        // The capture program writes a new frame while the first box waits.
        frames::write(file, frames::star(80, 60, 8, 8, 90)); // at a sample point
        ASSERT_TRUE(runEventsUntil([] { return ProfileColor == nuvarel::clRed; }));
        EXPECT_EQ(ScanX, 0); // the tick profiled the scan point as it stood
    };
    form->SpeedButton1->click();
    EXPECT_EQ(dialogs.messages.size(), 3);
    EXPECT_EQ(ScanX, 31);
}

} // namespace
