/*
 * Tests for the focus read-out in the main form: each test renders a synthetic Bahtinov spike
 * pattern (or the same star without spikes) as an 8-bit grey bitmap, opens it, points the scan
 * position at the star and waits for the read-out. A pattern must show a signed "Bahtinov" error
 * in the large label, with the error strip visible and its values kept in the error trend. A plain
 * star must show an HFD, with the HFD trend strip visible instead. Timer ticks reread the same
 * file and extend the error trend, and a click on the error strip clears both trends.
 */
#include "BahtinovPattern.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"
#include "ui/FocusErrorStrip.h"
#include "ui/FocusReadout.h"
#include "ui/TrendStrip.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

namespace {

using nuvarel::testing::SpikePattern;

// The pattern's star sits at (100.3, 89.6); its middle spike runs level, so with the mask's
// middle-slit half up (the default) the focus error is the pattern's offset, positive up.
std::vector<std::uint8_t> patternFrame(double errorPx, bool spikes = true, double sky = 20.0) {
    // Each call builds its own pattern, so the sky and spike settings of one frame never carry
    // into the next.
    SpikePattern p;
    p.errorPx = errorPx;
    p.spikes = spikes;
    p.sky = sky;
    // A fixed fade length keeps every frame's spikes alike, so only the error, the spikes switch
    // and the sky differ between frames.
    p.fadeLength = 40.0;
    const SpikePattern::Frame f = p.render();
    return frames::BmpBuilder::grey8(
               f.width, f.height,
               [&](int x, int y) { return f.pixels[std::size_t(y * f.width + x)]; })
        .build();
}

// The width counts both end columns, 760 and 1073, so 1073 - 760 + 1 = 314 px. The error strip
// must fit inside this band.
const QRect Band(760, 0, 1073 - 760 + 1, 88);

class BahtinovReadoutTest : public FormFixture {
  protected:
    QLabel* large() { return form->Readout->hfdLabel(); }
    QLabel* details() { return form->Readout->detailsLabel(); }
    FocusErrorStrip* errorStrip() { return form->Readout->errorStrip(); }

    // The scroll bars set the scan point to (100, 90), the pixel nearest the star at (100.3,
    // 89.6).
    void scanStar() {
        form->ScrollBar1->setValue(100);
        form->ScrollBar2->setValue(90);
        // SpeedButton5 is clicked only after both scroll bars are set, and any error dialog fails
        // the test before the wait begins.
        form->SpeedButton5->click();
        ASSERT_TRUE(dialogs.errors.isEmpty());
        readoutShown();
    }
    // The read-out is worked out beside the window; the test waits until it is shown.
    void readoutShown() {
        ASSERT_TRUE(runEventsUntil([&] { return !form->Readout->isMeasuring(); }));
    }
};

TEST_F(BahtinovReadoutTest, APatternShowsItsSignedFocusErrorAndAPlainStarItsHfd) {
    const QRegularExpression headline("^Bahtinov ([+-]\\d\\.\\d)$");
    struct Case {
        double error;
        const char* side;
    } cases[] = {{-1.3, "inside"}, {2.4, "outside"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        openFrame(patternFrame(c.error));
        scanStar();
        const auto match = headline.match(large()->text());
        ASSERT_TRUE(match.hasMatch()) << large()->text().toStdString();
        // Measured within 0.1 px, then rounded to one decimal.
        EXPECT_NEAR(match.captured(1).toDouble(), c.error, 0.15);
        // The headline must fit its label's width in the label's own font.
        EXPECT_LE(QFontMetrics(large()->font()).horizontalAdvance(large()->text()),
                  large()->width());
        EXPECT_TRUE(details()->text().startsWith(c.side)) << details()->text().toStdString();
        EXPECT_EQ(details()->text().count(QChar(0x00B0)), 3); // the three spike angles
        EXPECT_FALSE(errorStrip()->isHidden());
        EXPECT_TRUE(form->Readout->trendStrip()->isHidden());
    }
    ASSERT_EQ(form->Readout->errorTrend().values().size(), 2u);
    EXPECT_EQ(form->Readout->errorTrend().best(), 0u); // -1.3 lies closer to zero
    EXPECT_TRUE(form->Readout->trend().points().empty());

    openFrame(patternFrame(0.0, false)); // the same star without the mask
    scanStar();
    EXPECT_TRUE(QRegularExpression("^HFD \\d+\\.\\d$").match(large()->text()).hasMatch())
        << large()->text().toStdString();
    EXPECT_TRUE(details()->text().startsWith("FWHM ")) << details()->text().toStdString();
    EXPECT_FALSE(form->Readout->trendStrip()->isHidden());
    EXPECT_TRUE(errorStrip()->isHidden());
    EXPECT_EQ(form->Readout->trend().points().size(), 1u);
    // Reading a plain star leaves the two earlier errors in the error trend untouched.
    EXPECT_EQ(form->Readout->errorTrend().values().size(), 2u);

    EXPECT_TRUE(Band.contains(errorStrip()->geometry()));
    EXPECT_EQ(errorStrip()->geometry(), form->Readout->trendStrip()->geometry());
    EXPECT_EQ(form->Label2->pos(), QPoint(864, 88)); // the specified controls as they were
    EXPECT_EQ(form->Image2->geometry(), QRect(768, 112, 300, 256));
}

TEST_F(BahtinovReadoutTest, TimerFramesJoinTheErrorTrendAndAClickStartsBothAnew) {
    const QString file = openFrame(patternFrame(0.0, false));
    scanStar(); // one HFD
    double sky = 20.0;
    for (double error : {3.0, -0.4, -2.0}) {
        sky += 4.0; // the timer's change test samples the sky beside the clipped core
        frames::write(file, patternFrame(error, true, sky));
        // The handler is called directly, as a timer tick would call it, after the file is
        // rewritten.
        form->Timer1Timer();
        ASSERT_TRUE(dialogs.errors.isEmpty());
        readoutShown();
    }
    const auto& values = form->Readout->errorTrend().values();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], 3.0, 0.1);
    EXPECT_NEAR(values[2], -2.0, 0.1);
    // Of 3.0, -0.4 and -2.0, the value -0.4 lies closest to zero, so the best is index 1.
    EXPECT_EQ(form->Readout->errorTrend().best(), 1u);
    EXPECT_EQ(form->Readout->trend().points().size(), 1u);

    // The press lands at the centre of the strip, mapped to global coordinates for the event.
    const QPointF at(errorStrip()->width() / 2.0, errorStrip()->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, errorStrip()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(errorStrip(), &press);
    EXPECT_TRUE(form->Readout->errorTrend().values().empty());
    EXPECT_TRUE(form->Readout->trend().points().empty());
    EXPECT_TRUE(large()->text().startsWith("Bahtinov -")); // the last reading stays
}

} // namespace
