/*
 * Checks the main form straight after construction: every control's fixed pixel geometry, its
 * caption, whether it is enabled, the timer, and the starting values of the scan globals. The
 * later tests show the form. They check that scroll bars appear only when the client area is too
 * small for the controls, that Close hides the form and stops its timer, and that every pixel of
 * the drawn diagram reaches the screen.
 */
#include "support/FormFixture.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

namespace {

using WindowTest = FormFixture;

TEST_F(WindowTest, StartsWithTheLayoutsControlsAndState) {
    // The expected title ends in a space, and the comparison is exact.
    EXPECT_EQ(form->windowTitle(), "Nuvarel ");

    struct Button {
        QPushButton* button;
        QRect geometry;
        const char* caption;
        bool enabled;
    };
    // Only "Open Bitmap" and "Close" start enabled; the six analysis buttons wait for the first
    // open.
    const Button buttons[] = {
        {form->SpeedButton2, {760, 520, 137, 41}, "Refresh Image", false},
        {form->SpeedButton3, {760, 424, 137, 41}, "Open Bitmap", true},
        {form->SpeedButton1, {760, 472, 137, 41}, "Look for Bright Stars", false},
        {form->SpeedButton4, {760, 568, 137, 41}, "Close", true},
        {form->SpeedButton5, {760, 376, 137, 41}, "Scan Intensity Diagramm", false},
        {form->SpeedButton6, {936, 376, 137, 41}, "Clear Diagramm", false},
        {form->SpeedButton7, {936, 424, 137, 41}, "Show/Hide Scanpoint", false},
        {form->SpeedButton8, {760, 648, 137, 41}, "Timerrefresh", false},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(b.button->geometry(), b.geometry);
        EXPECT_EQ(b.button->text(), b.caption);
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
        // No button takes the keyboard focus.
        EXPECT_EQ(b.button->focusPolicy(), Qt::NoFocus);
    }

    EXPECT_EQ(form->Image1->geometry(), QRect(0, 0, 553, 731));
    EXPECT_EQ(form->Image2->geometry(), QRect(768, 112, 300, 256));
    // Image3, the hidden surface the timer reloads into, is two rows shorter than Image1.
    EXPECT_EQ(form->Image3->geometry(), QRect(0, 0, 553, 729));
    EXPECT_FALSE(form->Image3->isVisibleTo(form.get()));
    // The diagram holds nothing until a profile is drawn, while the picture already holds an empty
    // bitmap.
    EXPECT_EQ(diagram().picture().kind(), nuvarel::Picture::Kind::Nothing);
    EXPECT_TRUE(picture().picture().holdsBitmap());
    EXPECT_TRUE(picture().picture().bitmap()->isEmpty());

    for (QScrollBar* bar : {form->ScrollBar1, form->ScrollBar2}) {
        EXPECT_EQ(bar->minimum(), 0);
        // The maximum stays 100 until an open sets it from the picture or from the control's size.
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->singleStep(), 1);
    }
    EXPECT_EQ(form->ScrollBar1->geometry(), QRect(760, 616, 313, 25));
    EXPECT_EQ(form->ScrollBar2->geometry(), QRect(904, 384, 25, 225));
    EXPECT_EQ(form->Panel1->geometry(), QRect(944, 472, 129, 137));
    EXPECT_EQ(form->Label1->text(), "");
    EXPECT_EQ(form->Label1->geometry(), QRect(8, 8, 3, 14));
    EXPECT_EQ(form->Label2->text(), "Intensity");
    EXPECT_EQ(form->Label2->geometry(), QRect(864, 88, 100, 18));
    EXPECT_EQ(form->Label3->text(), TForm2::HelpText);
    // Guards a phrase of the help text as well as the whole.
    EXPECT_TRUE(form->Label3->text().contains("(gleicher Dateiname!!!),  wird"));
    EXPECT_EQ(form->Label3->geometry().topLeft(), QPoint(16, 584));
    EXPECT_EQ(form->Label3->width(), 494);
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_TRUE(form->font().bold());

    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_EQ(ScanX, 0);
    EXPECT_EQ(ScanY, 0);
    EXPECT_EQ(Intensity, 0);
    EXPECT_TRUE(ScanPointShown);
    EXPECT_FALSE(TimerRefreshOn);
    EXPECT_EQ(ProfileColor, nuvarel::clBlue);
    EXPECT_EQ(form->schaerfe().MaxValue(), 0);
}

TEST_F(WindowTest, ScrollsOnlyWhenTheClientAreaIsSmallerThanTheControls) {
    // At 1097 x 737 every control fits: the rightmost edge is 936 + 137 = 1073 and the lowest
    // bottom is 648 + 41 = 689.
    form->resize(1097, 737);
    form->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(form->scrollArea()->verticalScrollBar()->isVisible());

    // At 800 x 500 the controls overflow both ways, so both scroll bars appear.
    form->resize(800, 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form->scrollArea()->verticalScrollBar()->isVisible());
    // Resizing moves no control.
    EXPECT_EQ(form->SpeedButton6->geometry(), QRect(936, 376, 137, 41));
}

TEST_F(WindowTest, CloseEndsTheWindowAndItsTimer) {
    openFrame(frames::star(20, 20, 5, 5, 100));
    form->show();
    form->SpeedButton8->click();
    ASSERT_TRUE(form->Timer1->isActive());
    form->SpeedButton4->click();
    EXPECT_FALSE(form->isVisible());
    // Close stops the running timer as well as hiding the form.
    EXPECT_FALSE(form->Timer1->isActive());
}

// The "Intensity" label ends just above the diagram: a profile of full-height bars shows
// every one of the diagram's 256 rows on screen, the top ones under the label included.
TEST_F(WindowTest, IntensityLabelLeavesEveryDiagramRowVisible) {
    // An all-white frame gives intensity 255, so every bar of the profile reaches the full height
    // of the diagram.
    openFrame(
        frames::BmpBuilder::rgb24(400, 20, [](int, int) { return nuvarel::clWhite; }).build());
    form->resize(1097, 737);
    form->show();
    form->SpeedButton5->click();
    ASSERT_EQ(Intensity, 255);

    // Grabs the diagram's area from the shown form and compares it pixel by pixel with the
    // diagram's bitmap.
    const QImage shown = form->grab(form->Image2->geometry()).toImage();
    const nuvarel::Bitmap& drawn = diagram().bitmapOrNewWhite();
    ASSERT_EQ(shown.size(), QSize(300, 256));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 300; ++x) {
            const nuvarel::ColorValue c = drawn.pixel(x, y);
            ASSERT_EQ(shown.pixel(x, y),
                      qRgb(nuvarel::redOf(c), nuvarel::greenOf(c), nuvarel::blueOf(c)))
                << "at column " << x << ", row " << y;
        }
    EXPECT_EQ(drawn.pixel(100, 1), nuvarel::clBlue); // the bar's tip, once under the label
}

} // namespace
