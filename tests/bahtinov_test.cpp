#include "BahtinovPattern.h"

#include "analysis/BitmapRows.h"

#include "analysis/bahtinov/Bahtinov.h"
#include "analysis/bahtinov/BahtinovReadout.h"
#include "analysis/bahtinov/FocusErrorTrend.h"
#include "imaging/core/Bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace nuvarel {
namespace {

using testing::SpikePattern;

// The measure at the pattern's star, with the sign measured towards the normal the
// pattern's offset follows: the reference turns with the pattern.
BahtinovMeasure measure(const SpikePattern& p, const SpikePattern::Frame& frame,
                        double referenceDeg) {
    BahtinovOptions options;
    options.referenceAngleDeg = referenceDeg;
    return measureBahtinov(frame.rows(), int(std::lround(p.starX)), int(std::lround(p.starY)),
                           options);
}

BahtinovMeasure measure(const SpikePattern& p, double referenceDeg) {
    return measure(p, p.render(), referenceDeg);
}

BahtinovMeasure measure(const SpikePattern& p) {
    return measure(p, p.middleDeg + 90.0);
}

double angleGap(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180.0 - d);
}

struct Shape {
    const char* name;
    double outerDeg;
    double middleDeg;
    double width;
    double fade;
    double noise;
    double spikeAmplitude = 60.0;
    double coreAmplitude = 700.0;
    double crossingDx = 0.6;
    double crossingDy = -0.4;
    double skewDeg = 0.0;
};

TEST(Bahtinov, FocusErrorWithinATenthOfAPixelAndOfTheRightSign) {
    const Shape shapes[] = {
        {"narrow X, fading spikes", 10.0, 0.0, 1.3, 30.0, 2.0},
        {"even spikes, more noise", 18.0, 73.0, 1.0, 0.0, 3.0},
        {"broad spikes, crossing off the core", 27.0, 141.0, 1.6, 40.0, 2.0, 60.0, 700.0, 1.5,
         -1.0},
        {"wide X, turned outer pair", 40.0, 205.0, 1.2, 25.0, 4.0, 60.0, 700.0, 0.6, -0.4, 1.0},
        {"bright spikes clipped near the core", 33.0, 300.0, 1.5, 20.0, 2.0, 300.0, 2000.0},
        // They cover most of each ring next to the core, where the star's round light is
        // taken from the rings.
        {"wide spikes", 36.0, 250.0, 2.4, 30.0, 2.0, 45.0},
    };
    const double offsets[] = {-5.0, -4.3, -3.0, -2.2, -1.0, -0.35, 0.0,
                              0.15, 0.7,  1.6,  2.5,  3.8,  5.0};
    unsigned seed = 1;
    for (const Shape& s : shapes)
        for (double e : offsets) {
            SCOPED_TRACE(::testing::Message() << s.name << ", offset " << e);
            SpikePattern p;
            p.outerDeg = s.outerDeg;
            p.middleDeg = s.middleDeg;
            p.spikeWidth = s.width;
            p.fadeLength = s.fade;
            p.noise = s.noise;
            p.spikeAmplitude = s.spikeAmplitude;
            p.coreAmplitude = s.coreAmplitude;
            p.crossingDx = s.crossingDx;
            p.crossingDy = s.crossingDy;
            p.outerSkewDeg = s.skewDeg;
            p.errorPx = e;
            p.seed = seed++;
            const BahtinovMeasure m = measure(p);
            ASSERT_TRUE(m.found());
            EXPECT_NEAR(m.errorPx, e, 0.1);
            if (e != 0.0) {
                EXPECT_EQ(m.errorPx > 0.0, e > 0.0);
            }
            EXPECT_GT(m.uncertaintyPx, 0.0);
            EXPECT_LT(m.uncertaintyPx, 0.1);
            // First outer, middle, second outer, counter-clockwise.
            const double half = s.outerDeg / 2.0;
            EXPECT_LT(angleGap(m.anglesDeg[0], s.middleDeg - half + s.skewDeg), 0.3);
            EXPECT_LT(angleGap(m.anglesDeg[1], s.middleDeg), 0.3);
            EXPECT_LT(angleGap(m.anglesDeg[2], s.middleDeg + half + s.skewDeg), 0.3);
            EXPECT_NEAR(m.crossingX, p.starX + p.crossingDx, 0.5);
            EXPECT_NEAR(m.crossingY, p.starY + p.crossingDy, 0.5);
        }
}

// Turning the picture turns nothing but the sign's reference: with the reference turned
// along, the error stays; with it held, the sign flips once the middle spike's normal has
// turned past a right angle from it, as for a mask turned round on the telescope.
TEST(Bahtinov, TurningThePatternKeepsTheError) {
    SpikePattern p;
    p.outerDeg = 24.0;
    p.errorPx = 1.7;
    p.fadeLength = 30.0;
    const double unturned = measure(p, 90.0).errorPx;
    ASSERT_NEAR(unturned, 1.7, 0.1);

    struct Turn {
        double deg;
        double heldReferenceSign; // with the reference left at 90°
    };
    const Turn turns[] = {{7.0, 1},    {45.0, 1},   {80.0, 1},  {100.0, -1}, {180.0, -1},
                          {222.0, -1}, {263.0, -1}, {290.0, 1}, {333.0, 1},  {-30.0, 1}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(::testing::Message() << "turned by " << t.deg << " degrees");
        p.middleDeg = t.deg;
        p.seed = unsigned(t.deg + 1000);
        const BahtinovMeasure along = measure(p, 90.0 + t.deg);
        ASSERT_TRUE(along.found());
        EXPECT_NEAR(along.errorPx, unturned, 0.08);
        const BahtinovMeasure held = measure(p, 90.0);
        ASSERT_TRUE(held.found());
        EXPECT_NEAR(held.errorPx, t.heldReferenceSign * unturned, 0.08);
    }
}

TEST(Bahtinov, NoPatternWithoutThreeSpikesCrossingOnTheStar) {
    struct Case {
        const char* name;
        SpikePattern pattern;
        BahtinovStatus status;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, BahtinovStatus status, auto change) {
        SpikePattern p;
        p.fadeLength = 30.0;
        change(p);
        cases.push_back({name, p, status});
    };
    const auto none = BahtinovStatus::NoPattern;
    add("saturated star", none, [](SpikePattern& p) { p.spikes = false; });
    add("faint star", none, [](SpikePattern& p) {
        p.spikes = false;
        p.coreAmplitude = 60.0;
        p.coreSigma = 1.5;
    });
    add("broad star", none, [](SpikePattern& p) {
        p.spikes = false;
        p.coreSigma = 4.0;
    });
    for (double separation : {6.0, 12.0, 25.0, 45.0})
        add("double star", none, [&](SpikePattern& p) {
            p.spikes = false;
            p.companionDx = separation * 0.8;
            p.companionDy = separation * 0.6;
            p.companionAmplitude = 400.0;
        });
    add("an X without its middle spike", none, [](SpikePattern& p) { p.middle = false; });
    add("the four spikes of a spider", none, [](SpikePattern& p) {
        p.middle = false;
        p.outerDeg = 90.0;
    });
    add("three spikes fanned too wide", none, [](SpikePattern& p) { p.outerDeg = 100.0; });
    add("spikes crossing away from the star", none, [](SpikePattern& p) {
        p.crossingDx = 14.0;
        p.crossingDy = 9.0;
    });
    add("empty frame", BahtinovStatus::NoStar, [](SpikePattern& p) {
        p.spikes = false;
        p.coreAmplitude = 0.0;
    });
    add("black frame", BahtinovStatus::NoStar, [](SpikePattern& p) {
        p.spikes = false;
        p.coreAmplitude = 0.0;
        p.sky = 0.0;
        p.noise = 0.0;
    });
    unsigned seed = 50;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.pattern.seed = seed++;
        EXPECT_EQ(measure(c.pattern).status, c.status);
    }
}

TEST(Bahtinov, AStarAtThePictureEdgeIsMeasuredFromWhatShows) {
    for (auto [x, y] : {std::pair{30.3, 89.6}, {100.3, 25.2}, {160.4, 150.7}}) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        SpikePattern p;
        p.starX = x;
        p.starY = y;
        p.outerDeg = 30.0;
        p.middleDeg = 60.0;
        p.errorPx = -2.0;
        p.fadeLength = 30.0;
        const BahtinovMeasure m = measure(p);
        ASSERT_TRUE(m.found());
        EXPECT_NEAR(m.errorPx, -2.0, 0.1);
    }
    // Right in the corner there is too little of each spike to tell.
    SpikePattern corner;
    corner.starX = 3.0;
    corner.starY = 4.0;
    EXPECT_FALSE(measure(corner).found());
}

TEST(Bahtinov, APictureIsMeasuredAtItsRedBytesInItsOwnCoordinates) {
    SpikePattern p;
    p.errorPx = -1.2;
    p.middleDeg = 20.0;
    p.fadeLength = 30.0;
    const SpikePattern::Frame frame = p.render();
    // Placed at (300, 200) in a larger bottom-up picture, green and blue left dark.
    Bitmap picture(640, 480, 24, RowOrder::BottomUp);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            picture.setPixel(300 + x, 200 + y,
                             rgb(frame.pixels[std::size_t(y * frame.width + x)], 0, 0));
    BahtinovOptions options;
    options.referenceAngleDeg = 110.0;
    const int reach = bahtinovReach(options);
    const BahtinovMeasure inFrame = measureBahtinov(frame.rows(), 100, 90, options);
    const BahtinovMeasure inPicture =
        measureBahtinov(intensityRows(picture, 400, reach), 400, 290, options);
    ASSERT_TRUE(inFrame.found());
    ASSERT_TRUE(inPicture.found());
    EXPECT_DOUBLE_EQ(inPicture.errorPx, inFrame.errorPx);
    EXPECT_NEAR(inPicture.starX, inFrame.starX + 300, 1e-9);
    EXPECT_NEAR(inPicture.starY, inFrame.starY + 200, 1e-9);
    EXPECT_NEAR(inPicture.crossingX, inFrame.crossingX + 300, 1e-9);
    EXPECT_NEAR(inPicture.crossingY, inFrame.crossingY + 200, 1e-9);

    EXPECT_EQ(measureBahtinov(intensityRows(Bitmap(), 0, reach), 0, 0).status,
              BahtinovStatus::NoStar);
    EXPECT_EQ(measureBahtinov(intensityRows(picture, -500, reach), -500, 9000).status,
              BahtinovStatus::NoStar);
}

// A real exposure's faint pattern: an unsaturated star in a sky of noise 4 whose spikes
// stand a few grey levels above it, plain to the eye only along their length.
SpikePattern faintPattern(double peakSigmas, double fadeLength, double length, double outerDeg) {
    SpikePattern p;
    p.width = 300;
    p.height = 300;
    p.starX = 150.3;
    p.starY = 149.6;
    p.coreAmplitude = 100.0;
    p.sky = 30.0;
    p.noise = 4.0;
    p.spikeAmplitude = peakSigmas * p.noise;
    p.fadeLength = fadeLength;
    p.spikeLength = length;
    p.outerDeg = outerDeg;
    return p;
}

// Spikes that stand 0.5 to 2.5 σ above the sky in each pixel, over 90 px and more, read at
// any turn of the mask by summing along them, with no bias beyond 0.15 px and never with
// the wrong sign; and the uncertainty says how far the readings scatter: over 52 noise
// draws of the fading spikes, (error - truth) / uncertainty spreads as a standard normal
// would, within 0.7 to 1.5, also where neighbouring pixels share their noise.
TEST(Bahtinov, FaintSpikesReadFromTheirWholeLengthWithAnHonestUncertainty) {
    struct Faint {
        const char* name;
        SpikePattern pattern;
        double minFound;  // share of the draws that must read
        int drawsPerTurn; // 13 make the 52 that the spread of the pulls is judged on
    };
    std::vector<Faint> shapes;
    SpikePattern fading = faintPattern(12.5 / 4.0, 25.0, 100.0, 22.0); // 2.5 σ, 0.5 σ at the ends
    shapes.push_back({"fading from 2.5 sigma to 0.5 sigma", fading, 0.95, 13});
    shapes.push_back({"even 1.5 sigma", faintPattern(1.5, 0.0, 90.0, 24.0), 0.95, 4});
    shapes.push_back({"even 0.5 sigma", faintPattern(0.5, 0.0, 120.0, 20.0), 0.8, 8});
    // Shared noise halves what the sums show of a line, so these spikes are brighter.
    SpikePattern grainy = fading;
    grainy.spikeAmplitude *= 2.5;
    grainy.grain = 2;
    shapes.push_back({"fading, the noise shared by neighbours", grainy, 0.95, 13});
    // The same star in longer exposures: its core clips at 10 times.
    for (double brighter : {2.5, 10.0}) {
        SpikePattern p = fading;
        p.spikeAmplitude *= brighter;
        p.coreAmplitude *= brighter;
        shapes.push_back({brighter < 5.0 ? "2.5 times brighter" : "10 times brighter", p, 1.0, 2});
    }
    const double turns[] = {0.0, 37.0, 113.0, 250.0};
    unsigned seed = 9000;
    for (const Faint& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<double> misses, pulls;
        int draws = 0;
        for (double turn : turns)
            for (int k = 0; k < shape.drawsPerTurn; ++k, ++draws) {
                SCOPED_TRACE(::testing::Message() << "turned " << turn << ", seed " << seed);
                SpikePattern p = shape.pattern;
                p.middleDeg = turn;
                p.errorPx = k % 2 == 0 ? 1.5 : -1.5;
                p.seed = seed++;
                const BahtinovMeasure m = measure(p);
                if (!m.found())
                    continue;
                EXPECT_EQ(m.errorPx > 0.0, p.errorPx > 0.0);
                ASSERT_GT(m.uncertaintyPx, 0.0);
                misses.push_back(m.errorPx - p.errorPx);
                pulls.push_back(misses.back() / m.uncertaintyPx);
            }
        ASSERT_GE(double(misses.size()), shape.minFound * draws);
        const auto mean = [](const std::vector<double>& v) {
            double sum = 0.0;
            for (double x : v)
                sum += x;
            return sum / double(v.size());
        };
        EXPECT_NEAR(mean(misses), 0.0, 0.15);
        if (draws < 50)
            continue;
        const double pullMean = mean(pulls);
        double spread = 0.0;
        for (double pull : pulls)
            spread += (pull - pullMean) * (pull - pullMean);
        spread = std::sqrt(spread / double(pulls.size() - 1));
        EXPECT_GE(spread, 0.7);
        EXPECT_LE(spread, 1.5);
    }
}

// The faint search sums every pixel, so it must not find lines in noise: a faint star, a
// clipped one, one with a neighbour, one among hot pixels and one in noise that neighbouring
// pixels share, over many noise draws.
TEST(Bahtinov, NoiseAloneNeverReadsAsAPattern) {
    struct Case {
        const char* name;
        double coreAmplitude;
        double companionAmplitude;
        int hotPixels;
        int grain = 1;
    };
    const Case cases[] = {{"faint star", 100.0, 0.0, 0},
                          {"clipped star", 1000.0, 0.0, 0},
                          {"star with a neighbour", 100.0, 100.0, 0},
                          {"star among hot pixels", 100.0, 0.0, 40},
                          {"star in noise shared by neighbours", 100.0, 0.0, 0, 2}};
    unsigned seed = 7000;
    for (const Case& c : cases)
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            SpikePattern p = faintPattern(0.0, 0.0, 0.0, 22.0);
            p.spikes = false;
            p.coreAmplitude = c.coreAmplitude;
            p.companionAmplitude = c.companionAmplitude;
            p.companionDx = 9.0;
            p.companionDy = -5.0;
            p.grain = c.grain;
            p.seed = seed++;
            SpikePattern::Frame frame = p.render();
            std::mt19937 random(p.seed);
            std::uniform_int_distribution<std::size_t> anywhere(0, frame.pixels.size() - 1);
            for (int h = 0; h < c.hotPixels; ++h)
                frame.pixels[anywhere(random)] = 255;
            EXPECT_EQ(measure(p, frame, 90.0).status, BahtinovStatus::NoPattern);
        }
}

// A second star beside the pattern's own, as bright or three times fainter: its light is
// left out of the round profile and of the spikes, so the reading stays within 0.15 px of
// the truth, or there is none; never a number off by more.
TEST(Bahtinov, ACompanionStarIsLeftOutOfTheReading) {
    int readings = 0, cases = 0;
    for (double amplitude : {700.0, 700.0 / 3.0})
        for (double distance : {6.0, 8.0, 12.0, 16.0})
            for (double directionDeg : {0.0, 30.0, 135.0, 200.0, 315.0}) {
                SCOPED_TRACE(::testing::Message() << "companion " << amplitude << " at " << distance
                                                  << " px, " << directionDeg << "°");
                SpikePattern p;
                p.fadeLength = 30.0;
                p.errorPx = 1.0;
                p.companionAmplitude = amplitude;
                p.companionDx = distance * std::cos(directionDeg * std::numbers::pi / 180.0);
                p.companionDy = distance * std::sin(directionDeg * std::numbers::pi / 180.0);
                p.seed = unsigned(100 + cases++);
                const BahtinovMeasure m = measure(p);
                if (!m.found())
                    continue;
                ++readings;
                EXPECT_NEAR(m.errorPx, 1.0, 0.15);
            }
    // Withholding every reading would pass the above: most stay.
    EXPECT_GE(readings, cases * 3 / 4);
}

TEST(BahtinovReadout, ShowsTheErrorWithItsSignTheSideAndHowSure) {
    BahtinovMeasure m;
    m.status = BahtinovStatus::Found;
    m.anglesDeg = {75.0, 90.04, 104.96};
    m.uncertaintyPx = 0.031;
    m.confidence = 0.924;
    struct Case {
        double error;
        const char* headline;
        const char* side;
    };
    for (const Case& c :
         {Case{-1.26, "Bahtinov -1.3", "inside"}, Case{2.04, "Bahtinov +2.0", "outside"},
          Case{-0.049, "Bahtinov 0.0", "in focus"}, Case{0.051, "Bahtinov +0.1", "outside"}}) {
        SCOPED_TRACE(c.error);
        m.errorPx = c.error;
        EXPECT_EQ(bahtinovHeadline(m), c.headline);
        EXPECT_EQ(bahtinovSide(m), c.side);
    }
    m.errorPx = -1.26;
    EXPECT_EQ(bahtinovDetail(m), "inside  75.0\u00B0 90.0\u00B0 105.0\u00B0  \u00B10.03 px  92 %");

    m.status = BahtinovStatus::NoPattern;
    EXPECT_EQ(bahtinovHeadline(m), "");
    EXPECT_EQ(bahtinovSide(m), "");
    EXPECT_EQ(bahtinovDetail(m), "no Bahtinov pattern");
    m.status = BahtinovStatus::NoStar;
    EXPECT_EQ(bahtinovDetail(m), "no star");
}

TEST(FocusErrorTrend, KeepsTheLastHundredAndMarksTheOneClosestToZero) {
    FocusErrorTrend trend;
    EXPECT_FALSE(trend.best());
    EXPECT_EQ(trend.span(), FocusErrorTrend::MinSpanPx);

    for (double e : {3.1, 1.4, -0.2, 0.6, 0.2, -2.5})
        trend.add(e);
    ASSERT_TRUE(trend.best());
    EXPECT_EQ(*trend.best(), 4u); // 0.2 after -0.2: the latest of equals
    EXPECT_EQ(trend.span(), 3.1);

    for (int i = 0; i < 100; ++i)
        trend.add(1.0 + i * 0.01);
    EXPECT_EQ(trend.values().size(), FocusErrorTrend::Capacity);
    EXPECT_EQ(trend.values().front(), 1.0); // the first six fell out, the best among them
    EXPECT_EQ(*trend.best(), 0u);
    EXPECT_NEAR(trend.span(), 1.99, 1e-12);

    trend.clear();
    EXPECT_TRUE(trend.values().empty());
    EXPECT_FALSE(trend.best());
}

} // namespace
} // namespace nuvarel
