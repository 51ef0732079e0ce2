#include "support/FormFixture.h"

namespace {

using ScanPointTest = FormFixture;

TEST_F(ScanPointTest, ScrollBarsMoveTheScanPointAndRedrawTheOnlyMarker) {
    openFrame(frames::star(60, 60, 0, 0, 0));
    form->ScrollBar1->setValue(20);
    EXPECT_EQ(ScanX, 20);
    EXPECT_EQ(pictureIntensity(9, 1), 255); // left side of the marker at (20, 0)

    form->ScrollBar2->setValue(15);
    EXPECT_EQ(ScanY, 15);
    EXPECT_EQ(pictureIntensity(20, 15), 255);
    EXPECT_EQ(pictureIntensity(28, 23), 255);
    EXPECT_EQ(pictureIntensity(9, 1), 0); // the old marker went with the reload
    EXPECT_TRUE(ScanPointShown);          // never touched by the scroll bars
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(ScanPointTest, AFailedReloadKeepsTheCoordinateTheOldPictureAndItsMarker) {
    const QString file = openFrame(frames::star(60, 60, 0, 0, 0));
    form->ScrollBar1->setValue(20);
    QFile::remove(file);
    form->ScrollBar1->setValue(40);
    EXPECT_EQ(ScanX, 40);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(pictureIntensity(20, 0), 255); // old marker
    EXPECT_EQ(pictureIntensity(40, 0), 0);   // no new one
}

TEST_F(ScanPointTest, ShowHideStartsByHidingAndToggles) {
    openFrame(frames::star(60, 60, 0, 0, 0));
    form->ScrollBar1->setValue(30);
    form->ScrollBar2->setValue(30);
    ASSERT_EQ(pictureIntensity(30, 30), 255);

    form->SpeedButton7->click(); // the flag starts true: this hides
    EXPECT_FALSE(ScanPointShown);
    EXPECT_EQ(pictureIntensity(30, 30), 0);

    form->SpeedButton7->click(); // and this draws, without a reload
    EXPECT_TRUE(ScanPointShown);
    EXPECT_EQ(pictureIntensity(30, 30), 255);

    // After "Scan Intensity Diagramm" the flag is false although a scroll bar's marker
    // is on the picture: the next click paints over it, only the one after removes it.
    form->SpeedButton5->click();
    form->ScrollBar1->setValue(31);
    ASSERT_FALSE(ScanPointShown);
    form->SpeedButton7->click();
    EXPECT_TRUE(ScanPointShown);
    EXPECT_EQ(pictureIntensity(31, 30), 255);
    form->SpeedButton7->click();
    EXPECT_EQ(pictureIntensity(31, 30), 0);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(ScanPointTest, ShowHideChangesTheFlagBeforeAFailingReload) {
    const QString file = openFrame(frames::star(60, 60, 0, 0, 0));
    form->ScrollBar1->setValue(30);
    QFile::remove(file);
    form->SpeedButton7->click();
    EXPECT_FALSE(ScanPointShown);
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(pictureIntensity(30, 0), 255); // the marker is still painted
}

TEST_F(ScanPointTest, TheMarkerOnAGreyPaletteStoresTheNearestGrey) {
    openFrame(frames::BmpBuilder::grey8(40, 40, [](int, int) { return 0; }).build());
    form->ScrollBar1->setValue(20);
    // Of 256 greys, (85, 85, 85) lies nearest to pure red.
    EXPECT_EQ(pictureIntensity(20, 0), 85);
}

TEST_F(ScanPointTest, AMarkerOnAnIconSilentlyLeavesAnEmptyBitmap) {
    openFrame(frames::star(60, 60, 0, 0, 0));
    picture().setPicture(nuvarel::Picture::icon(QImage(32, 32, QImage::Format_ARGB32)));
    form->SpeedButton7->click(); // hides: reloads the bitmap file
    picture().setPicture(nuvarel::Picture::icon(QImage(32, 32, QImage::Format_ARGB32)));
    form->SpeedButton7->click(); // draws the marker on the icon
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_TRUE(picture().picture().holdsBitmap());
    EXPECT_TRUE(picture().picture().bitmap()->isEmpty());
    EXPECT_EQ(form->Image1->size(), QSize(32, 32));
}

} // namespace
