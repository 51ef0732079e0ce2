/*
 * Tests of the intensity diagram on the form. It holds no picture until SpeedButton6 clears it to
 * a white 300 by 256 32-bit bitmap. SpeedButton5 reloads the frame and draws, as blue bars, the
 * row through the scroll bars' scan point. Each test opens a synthetic frame through the fixture,
 * moves the scroll bars, clicks buttons, then reads bar heights, pixels and Label1 back. The tests
 * also cover full bars past the picture's edges, a reload that fails on a missing file, and a
 * reload that fails on an icon.
 */
#include "files/IconBuilder.h"
#include "support/DiagramReading.h"
#include "support/FormFixture.h"

#include <QLabel>

namespace {

using frames::BmpBuilder;
using nuvarel::clBlue;
using DiagramTest = FormFixture;

// A row that rises towards a star at x = 200 and falls away again.
nuvarel::ColorValue starRow(int x, int y) {
    // Only row 10 is lit: 250 at x = 200, falling by 3 per column and reaching 0 from 84 columns
    // away. For example, x = 190 gives 250 - 30 = 220.
    const int v = y == 10 ? std::max(0, 250 - 3 * std::abs(x - 200)) : 0;
    return nuvarel::rgb(std::uint8_t(v), 0, 0);
}

std::vector<std::uint8_t> starRowFrame() {
    // A 400 by 20 frame, wide enough that scanning at x = 190 keeps every diagram column inside
    // the picture.
    return BmpBuilder::rgb24(400, 20, starRow).build();
}

TEST_F(DiagramTest, HasNoPictureUntilFirstDrawnOn) {
    EXPECT_EQ(diagram().picture().kind(), nuvarel::Picture::Kind::Nothing);
    openFrame(starRowFrame());
    form->SpeedButton6->click();
    ASSERT_TRUE(diagram().picture().holdsBitmap());
    EXPECT_EQ(diagram().picture().bitmap()->width(), 300);
    EXPECT_EQ(diagram().picture().bitmap()->height(), 256);
    EXPECT_EQ(diagram().picture().bitmap()->bitCount(), 32);
    EXPECT_TRUE(isAllWhite(diagram()));
    EXPECT_EQ(form->Label1->text(), ""); // clearing touches nothing else
}

TEST_F(DiagramTest, DrawsTheRowThroughTheScanPointInBlue) {
    openFrame(starRowFrame());
    form->ScrollBar1->setValue(190);
    form->ScrollBar2->setValue(10);
    form->SpeedButton5->click();
    ASSERT_TRUE(dialogs.errors.isEmpty());
    EXPECT_FALSE(ScanPointShown);
    // Column c shows picture column 190 + c - 150; the reload removed the marker first.
    for (int c = 0; c < 300; ++c) {
        // Column 150 is the scan point: c = 150 gives x = 190 and c = 160 gives the star's 250.
        const int x = 190 + c - 150;
        const int expected = x < 400 ? nuvarel::redOf(starRow(x, 10)) : 255;
        ASSERT_EQ(barHeight(diagram(), c, clBlue), expected) << "column " << c;
    }
    // Column 160 shows 250, so the label holds the scan point's value rather than the row's
    // highest bar.
    EXPECT_EQ(form->Label1->text(), "max.Peak: 220"); // the scan point's own value
    EXPECT_EQ(Intensity, 220);
}

TEST_F(DiagramTest, PointsBeyondThePictureGiveFullBars) {
    openFrame(frames::star(100, 20, 0, 0, 0)); // black
    form->ScrollBar1->setValue(10);
    form->SpeedButton5->click();
    // With the scan point at x = 10, column c shows x = c - 140, so columns 140 to 239 cover
    // picture columns 0 to 99.
    for (int c : {0, 139})
        EXPECT_EQ(barHeight(diagram(), c, clBlue), 255) << c; // left of column 0
    for (int c : {140, 150, 239})
        EXPECT_EQ(barHeight(diagram(), c, clBlue), 0) << c;
    EXPECT_EQ(barHeight(diagram(), 240, clBlue), 255);                       // right of column 99
    EXPECT_EQ(diagram().bitmapOrNewWhite().pixel(240, 0), nuvarel::clWhite); // row 0 stays free
    EXPECT_EQ(form->Label1->text(), "max.Peak: 0");
}

TEST_F(DiagramTest, AFailedReloadLeavesDiagramAndLabel) {
    const QString file = openFrame(starRowFrame());
    form->SpeedButton5->click();
    const QString label = form->Label1->text();
    const nuvarel::ColorValue top = diagram().bitmapOrNewWhite().pixel(0, 0);
    // The removed file makes the next reload raise one error dialog.
    QFile::remove(file);
    form->SpeedButton5->click();
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_FALSE(ScanPointShown);
    EXPECT_EQ(form->Label1->text(), label);
    EXPECT_EQ(diagram().bitmapOrNewWhite().pixel(0, 0), top);
}

TEST_F(DiagramTest, AnIconPictureFailsAfterTheDiagramWasCleared) {
    openFrame(starRowFrame());
    form->SpeedButton5->click();
    const QString label = form->Label1->text();
    const QString icon = path("frame.ico");
    // An icon of one 16 x 16 image; only its header matters before the first read.
    using nuvarel::test::IconBuilder;
    frames::write(icon, IconBuilder()
                            .image(16, 16,
                                   IconBuilder::bmpImage(
                                       BmpBuilder::packed(32, 16, 16, [](int, int) { return 0; })))
                            .build());
    open(icon);
    ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    ASSERT_EQ(picture().picture().kind(), nuvarel::Picture::Kind::Icon);
    form->SpeedButton5->click();
    EXPECT_EQ(dialogs.errors,
              QStringList{"Bild kann nur geändert werden, wenn es ein Bitmap enthält."});
    // Unlike a missing file, the icon leaves the diagram cleared to white while the label keeps
    // its text.
    EXPECT_TRUE(isAllWhite(diagram()));
    EXPECT_EQ(form->Label1->text(), label);
}

} // namespace
