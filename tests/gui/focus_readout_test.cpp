#include "RingStars.h"
#include "support/DiagramReading.h"
#include "support/EventPump.h"
#include "support/FormFixture.h"
#include "ui/FocusReadout.h"
#include "ui/TrendStrip.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <cmath>
#include <functional>

namespace {

using nuvarel::clBlue;
using nuvarel::clRed;

// An 8-bit grey picture whose grey levels are the red bytes of `pixel`.
std::vector<std::uint8_t> grey8(int width, int height,
                                const std::function<nuvarel::ColorValue(int, int)>& pixel) {
    return frames::BmpBuilder::grey8(width, height,
                                     [&](int x, int y) { return nuvarel::redOf(pixel(x, y)); })
        .build();
}

// A Gaussian star of sigma 2 px (HFD 4.71 px) centred on pixel (100, 60), on a sky of 20.
nuvarel::ColorValue starPixel(int x, int y, double peak, double sigma = 2.0) {
    const double r2 = (x - 100.0) * (x - 100.0) + (y - 60.0) * (y - 60.0);
    const double v =
        std::min(255.0, std::floor(20 + peak * std::exp(-r2 / (2 * sigma * sigma)) + 0.5));
    return nuvarel::rgb(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v));
}

std::vector<std::uint8_t> starFrame(double peak, double sigma = 2.0) {
    return grey8(200, 120, [=](int x, int y) { return starPixel(x, y, peak, sigma); });
}

// The free band above the diagram, clear of "Intensity" below it.
const QRect Band(760, 0, 1073 - 760 + 1, 88);

class FocusReadoutTest : public FormFixture {
  protected:
    QLabel* hfd() { return form->Readout->hfdLabel(); }
    QLabel* details() { return form->Readout->detailsLabel(); }
    TrendStrip* strip() { return form->Readout->trendStrip(); }

    void clickStrip() {
        const QPointF at(strip()->width() / 2.0, strip()->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, strip()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip(), &press);
    }

    void scanAt(int x, int y) {
        form->ScrollBar1->setValue(x);
        form->ScrollBar2->setValue(y);
        form->SpeedButton5->click();
        readoutShown();
    }
    // The read-out is worked out beside the window; the test waits until it is shown.
    void readoutShown() {
        ASSERT_TRUE(runEventsUntil([&] { return !form->Readout->isMeasuring(); }));
    }
};

TEST_F(FocusReadoutTest, LivesInTheFreeBandAndIsEmptyUntilTheFirstProfile) {
    const QWidget* const readout[] = {hfd(), details(), strip()};
    const QWidget* const specified[] = {form->Image2,       form->SpeedButton1, form->SpeedButton2,
                                        form->SpeedButton3, form->SpeedButton4, form->SpeedButton5,
                                        form->SpeedButton6, form->SpeedButton7, form->SpeedButton8,
                                        form->Label2,       form->Label3,       form->ScrollBar1,
                                        form->ScrollBar2,   form->Panel1};
    for (const QWidget* w : readout) {
        EXPECT_TRUE(Band.contains(w->geometry())) << w->metaObject()->className();
        for (const QWidget* s : specified)
            EXPECT_FALSE(w->geometry().intersects(s->geometry()))
                << w->metaObject()->className() << " covers " << s->metaObject()->className();
    }
    EXPECT_EQ(hfd()->text(), "");
    EXPECT_EQ(details()->text(), "");
    EXPECT_TRUE(form->Readout->trend().points().empty());
    // Large enough to read from the focuser: the digits themselves at least 36 px high.
    EXPECT_GE(QFontMetrics(hfd()->font()).tightBoundingRect("0123456789").height(), 36);
    EXPECT_EQ(form->Label2->pos(), QPoint(864, 88)); // the specified controls as they were
    EXPECT_EQ(form->Image2->geometry(), QRect(768, 112, 300, 256));
}

TEST_F(FocusReadoutTest, ScanIntensityDiagrammShowsTheStarsNumbers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        const char* hfd;
        QString details; // a pattern
        double fwhm;     // expected, 0 for none
    } cases[] = {
        {"focused", starFrame(200), "HFD 4.7", "^FWHM (\\d+\\.\\d)  Peak 220$", 4.71},
        {"saturated", starFrame(600), nullptr, "^FWHM (\\d+\\.\\d)  Peak 255  saturated$", 0},
        {"empty sky", starFrame(0), "HFD --", "^no star$", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openFrame(c.frame);
        scanAt(100, 60);
        ASSERT_TRUE(dialogs.errors.isEmpty());
        if (c.hfd) {
            EXPECT_EQ(hfd()->text(), c.hfd);
        } else {
            EXPECT_TRUE(hfd()->text().startsWith("HFD ")) << hfd()->text().toStdString();
        }
        const auto match = QRegularExpression(c.details).match(details()->text());
        ASSERT_TRUE(match.hasMatch()) << details()->text().toStdString();
        if (c.fwhm > 0) { // the row through a Gaussian's centre is a Gaussian of its sigma
            EXPECT_NEAR(match.captured(1).toDouble(), c.fwhm, 0.15);
        }
    }
    // The diagram shows the row as ever: the read-out draws nothing on it.
    for (int c = 0; c < 300; ++c) {
        const int x = 100 + c - 150;
        const int expected = x >= 0 && x < 200 ? 20 : 255;
        ASSERT_EQ(barHeight(diagram(), c, clBlue), expected) << "column " << c;
    }
    EXPECT_EQ(form->Label1->text(), "max.Peak: 20");
}

TEST_F(FocusReadoutTest, AHundredPixelStarKeepsItsDecimalInSmallerDigits) {
    // A ring of radii 40 and 60 px: HFD 2 sqrt((40^2 + 60^2) / 2) = 102.0.
    openFrame(grey8(300, 240, [](int x, int y) {
        const double r = std::hypot(x - 150.0, y - 120.0);
        const std::uint8_t v = r >= 40 && r < 60 ? 80 : 20;
        return nuvarel::rgb(v, v, v);
    }));
    scanAt(200, 120); // on the ring's wall
    const QString text = hfd()->text();
    EXPECT_TRUE(QRegularExpression("^HFD 10[12]\\.\\d$").match(text).hasMatch())
        << text.toStdString();
    EXPECT_LE(QFontMetrics(hfd()->font()).horizontalAdvance(text), hfd()->width());
    openFrame(starFrame(200));
    scanAt(100, 60);
    EXPECT_GE(QFontMetrics(hfd()->font()).tightBoundingRect("0123456789").height(), 36);
}

TEST_F(FocusReadoutTest, CoversNoPixelOutsideTheBand) {
    openFrame(starFrame(200));
    scanAt(100, 60);
    form->resize(1097, 737);
    QWidget* client = form->scrollArea()->widget();
    const QImage with = client->grab().toImage();
    for (QWidget* w : {static_cast<QWidget*>(hfd()), static_cast<QWidget*>(details()),
                       static_cast<QWidget*>(strip())})
        w->hide();
    const QImage without = client->grab().toImage();
    ASSERT_EQ(with.size(), without.size());
    int changedInBand = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y))
                continue;
            ASSERT_TRUE(Band.contains(x, y)) << "pixel " << x << ", " << y;
            ++changedInBand;
        }
    EXPECT_GT(changedInBand, 500); // the read-out did show
}

TEST_F(FocusReadoutTest, TimerProfilesJoinTheTrendInTheirColoursAndAClickStartsANewOne) {
    const QString file = openFrame(starFrame(200));
    scanAt(100, 60);
    frames::write(file, starFrame(128, 2.5)); // defocused: wider and fainter
    form->Timer1Timer();
    readoutShown();
    ASSERT_TRUE(dialogs.errors.isEmpty());
    EXPECT_EQ(ProfileColor, clRed);
    EXPECT_EQ(hfd()->text(), "HFD 5.9"); // 2.3548 * 2.5
    const auto& points = form->Readout->trend().points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].color, clBlue);
    EXPECT_EQ(points[1].color, clRed);
    EXPECT_EQ(form->Readout->trend().best(), 0u);

    clickStrip();
    EXPECT_TRUE(form->Readout->trend().points().empty());
    EXPECT_EQ(hfd()->text(), "HFD 5.9"); // the last reading stays
}

// Profiles faster than their read-outs: each read-out still joins the trend in its
// profile's place and colour.
TEST_F(FocusReadoutTest, ReadoutsKeepTheOrderOfProfilesThatComeQuickly) {
    const QString file = openFrame(starFrame(200, 2.0));
    scanAt(100, 60);
    for (double sigma : {3.0, 4.0, 2.5}) {
        frames::write(file, starFrame(200 * 4 / (sigma * sigma), sigma));
        form->Timer1Timer(); // no wait: the next profile comes while this one is measured
    }
    readoutShown();
    ASSERT_TRUE(dialogs.errors.isEmpty());
    const auto& points = form->Readout->trend().points();
    ASSERT_EQ(points.size(), 4u);
    const nuvarel::ColorValue colours[] = {clBlue, clRed, nuvarel::clGreen, nuvarel::clBlack};
    const double hfds[] = {4.71, 7.06, 9.42, 5.89}; // 2.3548 sigma
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].color, colours[i]) << i;
        EXPECT_NEAR(points[i].hfd, hfds[i], 0.2) << i;
    }
    EXPECT_EQ(hfd()->text(), "HFD 5.9");
}

TEST_F(FocusReadoutTest, PastBestShowsInTheSmallLine) {
    const QString file = openFrame(starFrame(200, 2.0));
    scanAt(100, 60);
    for (double sigma : {2.4, 2.8, 3.2}) {
        EXPECT_FALSE(details()->text().contains("past best"));
        frames::write(file, starFrame(200 * 4 / (sigma * sigma), sigma));
        form->Timer1Timer();
        readoutShown();
    }
    EXPECT_TRUE(details()->text().endsWith("  past best")) << details()->text().toStdString();
    clickStrip();
    EXPECT_FALSE(details()->text().contains("past best"));
}

TEST_F(FocusReadoutTest, AFailedProfileLeavesTheReadoutAsItWas) {
    const QString file = openFrame(starFrame(200));
    scanAt(100, 60);
    const QString shownHfd = hfd()->text(), shownDetails = details()->text();
    QFile::remove(file);
    form->SpeedButton5->click();
    readoutShown();
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(hfd()->text(), shownHfd);
    EXPECT_EQ(details()->text(), shownDetails);
    EXPECT_EQ(form->Readout->trend().points().size(), 1u);
}

// A defocused star through a Schmidt-Cassegrain, a ring with a hole and brightness uneven by
// 40 % around it: the window reads it as one star, its HFD the light's own, from the dark
// hole in its middle and from its wall.
TEST_F(FocusReadoutTest, AnObstructedTelescopesRingReadsAsOneStar) {
    const rings::Ring ring{0.35, 30, 0.4};
    const nuvarel::capture_sim::SkyConfig sky = rings::ringSky(ring, 1);
    const nuvarel::capture_sim::StarField field(sky);
    const auto image = field.render(0, 1.0);
    openFrame(frames::BmpBuilder::grey8(image.width, image.height, [&](int x, int y) {
                  return image.at(x, y);
              }).build());
    const double exact = rings::exactHfd(sky);
    const int cx = int(std::lround(field.stars()[0].x)), cy = int(std::lround(field.stars()[0].y));
    for (auto [x, y] : {std::pair{cx, cy}, {cx - 11, cy + 3}}) {
        SCOPED_TRACE(testing::Message() << "scan point " << x << ", " << y);
        scanAt(x, y);
        ASSERT_TRUE(dialogs.errors.isEmpty());
        const auto shown = QRegularExpression("^HFD (\\d+\\.\\d)$").match(hfd()->text());
        ASSERT_TRUE(shown.hasMatch())
            << hfd()->text().toStdString() << " / " << details()->text().toStdString();
        EXPECT_NEAR(shown.captured(1).toDouble(), exact, 0.05 * exact);
        EXPECT_TRUE(details()->text().startsWith("FWHM ")) << details()->text().toStdString();
    }
    EXPECT_EQ(form->Readout->trend().points().size(), 2u); // one star, one trend
}

// At focus a star's HFD is 2 px and seeing moves it by a few: the trend goes on with it, and
// starts anew only once the star is gone farther than a few pixels.
TEST_F(FocusReadoutTest, SeeingsJumpsOfASharpStarKeepItsTrend) {
    const auto sharpAt = [](double cx) {
        return grey8(200, 120, [=](int x, int y) {
            const double r2 = (x - cx) * (x - cx) + (y - 60.0) * (y - 60.0);
            const auto v =
                std::uint8_t(std::floor(20 + 200 * std::exp(-r2 / (2 * 0.85 * 0.85)) + 0.5));
            return nuvarel::rgb(v, v, v);
        });
    };
    const QString file = openFrame(sharpAt(100));
    const auto& points = form->Readout->trend().points();
    scanAt(100, 60);
    ASSERT_EQ(points.size(), 1u);
    ASSERT_LT(points[0].hfd, 2.5);
    for (auto [cx, expected] : {std::pair{103.0, 2u}, {101.0, 3u}, {110.0, 1u}}) {
        SCOPED_TRACE(testing::Message() << "star at " << cx);
        frames::write(file, sharpAt(cx));
        form->SpeedButton5->click();
        readoutShown();
        EXPECT_EQ(points.size(), expected);
    }
}

// A trend follows one star: another star, or another file, starts it anew; a small step of
// the scan point on the same star goes on with it.
TEST_F(FocusReadoutTest, AnotherStarOrAnotherFileStartsTheTrendAnew) {
    const auto twoStars = grey8(200, 120, [](int x, int y) {
        const double r2 = (x - 40.0) * (x - 40.0) + (y - 60.0) * (y - 60.0);
        const nuvarel::ColorValue first = starPixel(x, y, 200);
        const double v = nuvarel::redOf(first) + 150 * std::exp(-r2 / (2 * 2.5 * 2.5));
        const auto level = std::uint8_t(std::min(255.0, std::floor(v + 0.5)));
        return nuvarel::rgb(level, level, level);
    });
    openFrame(twoStars);
    const auto& points = form->Readout->trend().points();
    scanAt(100, 60);
    scanAt(101, 62); // the same star
    ASSERT_EQ(points.size(), 2u);
    scanAt(40, 60); // the other star
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0].hfd, 2.3548 * 2.5, 0.2);

    openFrame(starFrame(200), "another.bmp");
    EXPECT_TRUE(points.empty());
    scanAt(100, 60);
    EXPECT_EQ(points.size(), 1u);
}

} // namespace
