#include "capture_simulator/BmpWriter.h"
#include "capture_simulator/FocusDrive.h"
#include "capture_simulator/FrameFile.h"
#include "capture_simulator/Options.h"
#include "capture_simulator/Simulator.h"
#include "capture_simulator/StarField.h"
#include "imaging/bmp/BmpReader.h"
#include "imaging/io/ByteSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <system_error>

namespace nuvarel::capture_sim {
namespace {

// --- BMP writer -----------------------------------------------------------------------------

// The writer is checked through our own reader: what the program will read back is what the
// simulator meant to write.
TEST(CaptureSimBmp, EachDepthReadsBackAsTheGreyImage) {
    // 5 wide so every depth but 32 needs row padding; distinct greys show where rows land.
    GreyImage image{5, 3, {}};
    for (int i = 0; i < 15; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(10 + 16 * i));
    }
    for (const int depth : {8, 24, 32}) {
        SCOPED_TRACE(depth);
        const std::vector<std::uint8_t> bmp = encodeBmp(image, depth);
        MemorySource source(bmp);
        const Bitmap bitmap = readBmp(source);
        ASSERT_EQ(bitmap.width(), 5);
        ASSERT_EQ(bitmap.height(), 3);
        EXPECT_EQ(bitmap.bitCount(), depth);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const std::uint8_t grey = image.at(x, y);
                EXPECT_EQ(bitmap.pixel(x, y), rgb(grey, grey, grey)) << x << "," << y;
            }
        }
    }
}

TEST(CaptureSimBmp, RefusesOtherDepthsAndEmptyImages) {
    const GreyImage one{1, 1, {0}};
    for (int depth : {1, 4, 16, 0}) {
        EXPECT_THROW(encodeBmp(one, depth), std::invalid_argument) << depth;
    }
    EXPECT_THROW(encodeBmp(GreyImage{}, 8), std::invalid_argument);
    EXPECT_THROW(encodeBmp(GreyImage{2, 2, {0, 0, 0}}, 8), std::invalid_argument);
}

// --- Star model -----------------------------------------------------------------------------

// One still, noiseless star on a small frame, so every pixel is the optics alone.
SkyConfig quietSky() {
    SkyConfig sky;
    sky.width = 96;
    sky.height = 96;
    sky.stars = 1;
    sky.brightness = 200.0;
    sky.jitter = 0.0;
    sky.readNoise = 0.0;
    sky.ringRadius = 14.0;
    sky.seed = 7;
    return sky;
}

struct StarShape {
    int peak;
    int fwhm; // pixels of the star's row at or above half its height over the sky
    double flux;
};

StarShape measure(const GreyImage& image, const Star& star, double sky) {
    const int cy = static_cast<int>(std::lround(star.y));
    int peak = 0;
    double flux = 0.0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        peak = std::max<int>(peak, image.pixels[i]);
        flux += image.pixels[i] - sky;
    }
    int rowPeak = 0;
    for (int x = 0; x < image.width; ++x) {
        rowPeak = std::max<int>(rowPeak, image.at(x, cy));
    }
    int fwhm = 0;
    for (int x = 0; x < image.width; ++x) {
        fwhm += image.at(x, cy) - sky >= (rowPeak - sky) / 2.0 ? 1 : 0;
    }
    return {peak, fwhm, flux};
}

TEST(CaptureSimStars, FocusedPeakSitsOnTheStarAtTheSetBrightness) {
    const StarField field(quietSky());
    ASSERT_EQ(field.stars().size(), 1u);
    const Star star = field.stars()[0];
    const GreyImage image = field.render(0, 0.0);

    const auto brightest = std::max_element(image.pixels.begin(), image.pixels.end());
    const auto index = static_cast<int>(std::distance(image.pixels.begin(), brightest));
    EXPECT_EQ(index % image.width, std::lround(star.x));
    EXPECT_EQ(index / image.width, std::lround(star.y));
    EXPECT_NEAR(*brightest, 200, 4); // the star sits between pixel centres
}

TEST(CaptureSimStars, DefocusSpreadsTheSameLightWiderAndDimmer) {
    const SkyConfig sky = quietSky();
    const StarField field(sky);
    const Star star = field.stars()[0];
    const StarShape focused = measure(field.render(0, 0.0), star, sky.skyLevel);
    StarShape previous = focused;
    for (double focus : {0.2, 0.4, 0.7}) {
        SCOPED_TRACE(focus);
        const StarShape shape = measure(field.render(0, focus), star, sky.skyLevel);
        EXPECT_LT(shape.peak, previous.peak);
        EXPECT_GT(shape.fwhm, previous.fwhm);
        EXPECT_NEAR(shape.flux, focused.flux, 0.03 * focused.flux); // light is not lost
        previous = shape;
    }
    // Inside and outside focus look alike.
    EXPECT_EQ(field.render(0, -0.5), field.render(0, 0.5));
}

TEST(CaptureSimStars, FarOutOfFocusTheStarIsARingWithADarkHole) {
    SkyConfig sky = quietSky();
    sky.brightness = 2000; // a bright star, as one focuses on: its ring stands well clear
    const StarField field(sky);
    const Star star = field.stars()[0];
    const GreyImage image = field.render(0, 1.0);
    const int cx = static_cast<int>(std::lround(star.x));
    const int cy = static_cast<int>(std::lround(star.y));
    // Halfway between the hole's edge (0.35 * 14 px) and the ring's rim (14 px).
    const int mid = 9;
    const int centre = image.at(cx, cy) - 12;
    for (auto [dx, dy] : {std::pair{mid, 0}, {-mid, 0}, {0, mid}, {0, -mid}}) {
        SCOPED_TRACE(::testing::Message() << dx << "," << dy);
        const int annulus = image.at(cx + dx, cy + dy) - 12;
        EXPECT_GT(annulus, 30);
        EXPECT_LT(centre, annulus / 2);
        // Rim plus two seeing widths out (21 px: stars are placed that far from the edges).
        EXPECT_LT(image.at(cx + dx * 21 / mid, cy + dy * 21 / mid) - 12, annulus / 10)
            << "sky beyond the rim";
    }
}

// The aperture's image at focus 1 without noise, its light above the sky at (dx, dy) from
// the star, read from the levels before rounding.
struct Aperture {
    std::vector<double> levels;
    SkyConfig sky;
    Star star;
    double at(double dx, double dy) const {
        const auto x = static_cast<std::size_t>(std::lround(star.x + dx));
        const auto y = static_cast<std::size_t>(std::lround(star.y + dy));
        return levels[y * static_cast<std::size_t>(sky.width) + x] - sky.skyLevel;
    }
};

Aperture aperture(const SkyConfig& sky, double focus = 1.0) {
    const StarField field(sky);
    return {field.levels(0, focus), sky, field.stars()[0]};
}

SkyConfig wideRing() {
    SkyConfig sky = quietSky();
    sky.width = sky.height = 140;
    sky.ringRadius = 30.0;
    sky.brightness = 2000;
    return sky;
}

// The same light whatever the aperture's shape: an even annulus drawn as a picture of the
// aperture matches the round profile, and a telescope's vanes, a hole off centre and uneven
// brightness show where the optics put them.
TEST(CaptureSimStars, TheAperturesShapeShowsInTheRing) {
    const Aperture even = aperture(wideRing());
    SkyConfig barely = wideRing();
    barely.unevenness = 1e-9; // drawn as a picture of the aperture
    const Aperture drawn = aperture(barely);
    double evenLight = 0, drawnLight = 0, worst = 0, brightest = 0;
    for (std::size_t i = 0; i < even.levels.size(); ++i) {
        evenLight += even.levels[i] - 12;
        drawnLight += drawn.levels[i] - 12;
        worst = std::max(worst, std::abs(even.levels[i] - drawn.levels[i]));
        brightest = std::max(brightest, even.levels[i] - 12);
    }
    EXPECT_NEAR(drawnLight / evenLight, 1.0, 0.01);
    EXPECT_LT(worst, 0.05 * brightest);

    // Four vanes at 45 degrees: their shadows cross the wall there, not at 0 degrees.
    SkyConfig vanes = wideRing();
    vanes.vanes = 4;
    vanes.vaneWidth = 0.05;
    const Aperture crossed = aperture(vanes);
    const double mid = 0.68 * 30; // halfway up the wall
    for (double degrees : {45.0, 135.0, 225.0, 315.0}) {
        const double a = degrees * std::numbers::pi / 180;
        const double shadow = crossed.at(mid * std::cos(a), -mid * std::sin(a));
        const double beside = crossed.at(mid * std::cos(a + 0.25), -mid * std::sin(a + 0.25));
        EXPECT_LT(shadow, 0.8 * beside) << degrees;
    }

    // The hole moved right (0 degrees): the wall is thinner there, the light leans left.
    SkyConfig lopsided = wideRing();
    lopsided.holeOffset = 0.15;
    const Aperture off = aperture(lopsided);
    EXPECT_LT(off.at(0.45 * 30, 0), 0.5 * off.at(-0.45 * 30, 0));
    // Beyond focus the image is turned over through its centre.
    const Aperture inside = aperture(lopsided, -1.0);
    for (auto [dx, dy] : {std::pair{13.0, 0.0}, {-13.0, 4.0}, {5.0, -20.0}}) {
        EXPECT_NEAR(inside.at(dx, dy), off.at(-dx, -dy), 0.02 * brightest) << dx << ", " << dy;
    }

    // Uneven brightness: around the middle of the wall it spans about the share asked for.
    for (double share : {0.3, 0.5}) {
        SkyConfig uneven = wideRing();
        uneven.unevenness = share;
        const Aperture ring = aperture(uneven);
        double lo = 1e9, hi = 0, sum = 0;
        for (int k = 0; k < 72; ++k) {
            const double a = k * std::numbers::pi / 36;
            const double v = ring.at(mid * std::cos(a), mid * std::sin(a));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        const double spread = (hi - lo) / (sum / 72);
        EXPECT_GT(spread, 0.4 * share) << share;
        EXPECT_LT(spread, 1.2 * share) << share;
    }
}

// With a gain, each pixel scatters by the root of its electrons besides the read noise.
TEST(CaptureSimStars, PhotonNoiseGrowsWithTheLight) {
    SkyConfig sky = quietSky();
    sky.stars = 0;
    sky.skyLevel = 100;
    sky.readNoise = 2;
    sky.photonGain = 4;
    const std::vector<double> levels = StarField(sky).levels(0, 0.0);
    double sum = 0, squares = 0;
    for (double v : levels) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / levels.size();
    const double variance = squares / levels.size() - mean * mean;
    EXPECT_NEAR(mean, 100, 0.2);
    EXPECT_NEAR(variance, 2 * 2 + 100.0 / 4, 2.5);
}

TEST(CaptureSimStars, BrightnessFromTheTopClipsTheCore) {
    SkyConfig sky = quietSky();
    const auto saturatedPixels = [&](double brightness) {
        sky.brightness = brightness;
        const GreyImage image = StarField(sky).render(0, 0.0);
        return std::count(image.pixels.begin(), image.pixels.end(), 255);
    };
    EXPECT_EQ(saturatedPixels(250), 0);
    EXPECT_GE(saturatedPixels(255), 1);
    EXPECT_GE(saturatedPixels(2000), 9); // a clipped plateau, not one hot pixel
}

TEST(CaptureSimStars, FramesFollowSeedAndFrameNumberOnly) {
    SkyConfig sky; // the default sky: three stars, noise, seeing
    sky.seed = 42;
    const StarField a(sky);
    const StarField b(sky);
    EXPECT_EQ(a.render(5, 0.3), b.render(5, 0.3));
    EXPECT_NE(a.render(5, 0.3), a.render(6, 0.3)); // fresh noise and wobble each frame

    sky.seed = 43;
    const StarField other(sky);
    EXPECT_NE(other.render(5, 0.3), a.render(5, 0.3));
    EXPECT_NE(other.stars()[0].x, a.stars()[0].x);

    // The first star is the one to focus on; the others are dimmer but still stars.
    ASSERT_EQ(a.stars().size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_LT(a.stars()[i].amplitude, a.stars()[0].amplitude);
        EXPECT_GT(a.stars()[i].amplitude, 0.25 * a.stars()[0].amplitude);
    }
}

TEST(CaptureSimDepth, SixteenBitsCarryTheSameLightMoreFinely) {
    SkyConfig sky; // noise and seeing, and a clipped core
    sky.brightness = 600;
    const StarField field(sky);
    const GreyImage grey = field.render(3, 0.0);
    const DeepImage deep = field.render16(3, 0.0);
    ASSERT_EQ(deep.width, grey.width);
    ASSERT_EQ(deep.height, grey.height);
    ASSERT_EQ(deep.pixels.size(), grey.pixels.size());
    std::size_t finer = 0;
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        // Both round the same level: 8 bits to the unit, 16 bits to 1/257 of it.
        ASSERT_LE(std::abs(deep.pixels[i] / 257.0 - grey.pixels[i]), 0.5 + 1.0 / 257) << i;
        if (grey.pixels[i] == 255) {
            ASSERT_EQ(deep.pixels[i], 65535) << i;
        }
        finer += deep.pixels[i] % 257 != 0 ? 1 : 0;
    }
    EXPECT_GT(finer, grey.pixels.size() / 2); // not an 8-bit frame widened
    EXPECT_EQ(field.render16(3, 0.0), deep);
    EXPECT_NE(field.render16(4, 0.0), deep);
}

TEST(CaptureSimDefects, HotPixelsStayPutAtTheirLevelAndTouchNothingElse) {
    SkyConfig sky;
    sky.seed = 5;
    const StarField clean(sky);
    sky.hotPixels = 40;
    const StarField field(sky);
    ASSERT_EQ(field.hotPixels().size(), 40u);
    EXPECT_EQ(field.stars(), clean.stars());
    for (const auto& [frame, focus] : {std::pair{0, 0.0}, {7, 1.0}}) {
        SCOPED_TRACE(frame);
        const GreyImage withHot = field.render(frame, focus);
        const DeepImage deep = field.render16(frame, focus);
        GreyImage expected = clean.render(frame, focus);
        for (const HotPixel& hot : field.hotPixels()) {
            EXPECT_GE(hot.level, 150.0);
            EXPECT_LE(hot.level, 250.0);
            EXPECT_EQ(withHot.at(hot.x, hot.y), std::lround(hot.level));
            EXPECT_EQ(deep.at(hot.x, hot.y), std::lround(hot.level * 257));
            for (const Star& star : field.stars()) {
                EXPECT_GE(std::hypot(star.x - hot.x, star.y - hot.y), 6.0);
            }
            expected.pixels[static_cast<std::size_t>(hot.y * expected.width + hot.x)] =
                withHot.at(hot.x, hot.y);
        }
        EXPECT_EQ(withHot, expected); // every other pixel as without them
    }
}

TEST(CaptureSimDefects, CompanionSitsAtItsDistanceInsideTheFrameWithItsShare) {
    for (const std::uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(seed);
        SkyConfig sky = quietSky();
        sky.seed = seed;
        sky.seeingFwhm = 2.0;
        sky.companionDistance = 30.0; // on a 96 px frame many angles fall off it
        sky.companionBrightness = 0.5;
        const StarField field(sky);
        ASSERT_EQ(field.stars().size(), 2u);
        const Star& first = field.stars()[0];
        const Star& companion = field.stars()[1];
        EXPECT_NEAR(std::hypot(companion.x - first.x, companion.y - first.y), 30.0, 1e-9);
        EXPECT_DOUBLE_EQ(companion.amplitude, 0.5 * first.amplitude);
        ASSERT_GE(companion.x, 0.0);
        ASSERT_LE(companion.x, 95.0);
        ASSERT_GE(companion.y, 0.0);
        ASSERT_LE(companion.y, 95.0);

        // The same optics: in focus a peak at about the sky plus its share, off a pixel centre
        // at worst; the first star stays the brightest.
        const GreyImage image = field.render(0, 0.0);
        const int cx = static_cast<int>(std::lround(companion.x));
        const int cy = static_cast<int>(std::lround(companion.y));
        int peak = 0;
        for (int y = std::max(0, cy - 1); y <= std::min(95, cy + 1); ++y)
            for (int x = std::max(0, cx - 1); x <= std::min(95, cx + 1); ++x)
                peak = std::max<int>(peak, image.at(x, y));
        EXPECT_GT(peak, sky.skyLevel + 0.3 * first.amplitude);
        EXPECT_LE(peak, sky.skyLevel + 0.5 * first.amplitude + 1);
        EXPECT_EQ(*std::max_element(image.pixels.begin(), image.pixels.end()),
                  image.at(static_cast<int>(first.x), static_cast<int>(first.y)));
    }
}

// --- Focuser ------------------------------------------------------------------------------

TEST(CaptureSimFocus, DriftsInATriangleThroughBestFocus) {
    // 2 s at 100 ms: 20 frames from +1 in to -1 and back out.
    const std::pair<int, double> expected[] = {{0, 1.0},  {5, 0.0}, {10, -1.0}, {15, 0.0},
                                               {20, 1.0}, {2, 0.6}, {12, -0.6}, {45, 0.0}};
    for (auto [frame, position] : expected) {
        EXPECT_NEAR(FocusDrive::driftPosition(frame, 2.0, 100), position, 1e-9) << frame;
    }
    FocusDrive drive(2.0, 100);
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(drive.position(), FocusDrive::driftPosition(k, 2.0, 100), 1e-12);
        drive.advance();
    }
}

TEST(CaptureSimFocus, AHandTurnHoldsTheFocuserUntilTheDriftResumes) {
    FocusDrive drive(2.0, 100, 0.5);
    EXPECT_TRUE(drive.drifting());
    drive.turn(-FocusDrive::HandStep);
    EXPECT_FALSE(drive.drifting());
    EXPECT_NEAR(drive.position(), 0.45, 1e-12);
    drive.advance();
    drive.advance();
    EXPECT_NEAR(drive.position(), 0.45, 1e-12);
    for (int i = 0; i < 100; ++i) {
        drive.turn(FocusDrive::HandStep);
    }
    EXPECT_DOUBLE_EQ(drive.position(), FocusDrive::Limit);

    drive.turn(-0.6); // 0.9
    drive.resumeDrift();
    EXPECT_TRUE(drive.drifting());
    drive.advance();
    EXPECT_NEAR(drive.position(), 0.7, 1e-12); // carries on inwards from where it was left

    FocusDrive still(0.0, 100, 0.2); // no period: only a hand moves it
    still.advance();
    EXPECT_FALSE(still.drifting());
    EXPECT_DOUBLE_EQ(still.position(), 0.2);
}

// --- Writing the file ---------------------------------------------------------------------

class CaptureSimFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "capsimXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::vector<std::uint8_t> read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

TEST_F(CaptureSimFile, EachModeLeavesExactlyTheLastFrameAndNothingElse) {
    for (WriteMode mode : {WriteMode::InPlace, WriteMode::Rename}) {
        SCOPED_TRACE(mode == WriteMode::InPlace ? "inplace" : "rename");
        const std::filesystem::path target = dir_ / "capture.bmp";
        const ParseResult parsed =
            parseOptions({"--output", target.string(), "--width", "81", "--height", "40", "--depth",
                          "24", "--interval", "100", "--focus-period", "1"});
        ASSERT_EQ(parsed.action, ParseResult::Action::Run) << parsed.error;
        SimOptions options = parsed.options;
        options.file.mode = mode;
        // A longer frame left by an earlier run must not survive under a shorter one.
        std::ofstream(target, std::ios::binary) << std::string(200000, 'x');

        Simulator sim(options);
        for (int k = 0; k < 4; ++k) {
            sim.writeNextFrame();
        }
        EXPECT_EQ(read(target), driftFrameBytes(options, 3));
        EXPECT_NE(driftFrameBytes(options, 2), driftFrameBytes(options, 3));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                                std::filesystem::directory_iterator()),
                  1);
        std::filesystem::remove(target);
    }
}

TEST_F(CaptureSimFile, HotPixelsAndCompanionFromTheCommandLineReachTheFile) {
    const std::filesystem::path target = dir_ / "capture.bmp";
    const ParseResult parsed = parseOptions({"--output", target.string(), "--hot-pixels", "3",
                                             "--companion", "20", "--focus", "0"});
    ASSERT_EQ(parsed.action, ParseResult::Action::Run) << parsed.error;
    Simulator sim(parsed.options);
    sim.writeNextFrame();
    const std::vector<std::uint8_t> bytes = read(target);
    MemorySource source(bytes);
    const Bitmap bitmap = readBmp(source);

    ASSERT_EQ(sim.field().hotPixels().size(), 3u);
    for (const HotPixel& hot : sim.field().hotPixels()) {
        const auto level = static_cast<std::uint8_t>(std::lround(hot.level));
        EXPECT_EQ(bitmap.pixel(hot.x, hot.y), rgb(level, level, level));
    }
    ASSERT_EQ(sim.field().stars().size(), 4u); // three and the companion
    const Star& companion = sim.field().stars().back();
    const int cx = static_cast<int>(std::lround(companion.x));
    const int cy = static_cast<int>(std::lround(companion.y));
    // Half the first star's 188 levels over the sky, somewhere near its centre.
    int peak = 0;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x)
            peak = std::max<int>(peak, redOf(bitmap.pixel(x, y)));
    EXPECT_GT(peak, 12 + 60);
}

TEST_F(CaptureSimFile, AnUnwritablePathFailsLoudlyAndLeavesNoTemporaryFile) {
    const std::filesystem::path missing = dir_ / "no-such-folder" / "capture.bmp";
    const std::vector<std::uint8_t> bmp = encodeBmp(GreyImage{1, 1, {9}}, 8);
    for (WriteMode mode : {WriteMode::InPlace, WriteMode::Rename}) {
        EXPECT_THROW(writeFrameFile(missing.string(), bmp, {mode, 0}), std::system_error);
    }
    // The rename itself fails: the target is a folder.
    std::filesystem::create_directory(dir_ / "taken.bmp");
    EXPECT_THROW(writeFrameFile((dir_ / "taken.bmp").string(), bmp, {WriteMode::Rename, 0}),
                 std::system_error);
    EXPECT_FALSE(std::filesystem::exists(temporaryNameFor((dir_ / "taken.bmp").string())));
}

// --- Command line -------------------------------------------------------------------------

TEST(CaptureSimOptions, ReadsEveryOptionInBothSpellings) {
    const ParseResult parsed = parseOptions(
        {"--output=f.bmp",  "--interval", "50",      "--width=32", "--height",      "24",
         "--depth",         "32",         "--stars", "2",          "--brightness",  "300",
         "--mode",          "rename",     "--seed",  "9",          "--frames",      "5",
         "--focus-period",  "7.5",        "--focus", "-0.25",      "--chunk-pause", "3",
         "--exit-with-pid", "123",        "--quiet", "--bahtinov", "--seeing",     "1.2",
         "--hot-pixels",    "4",          "--companion=12.5", "--ring",   "20",
         "--obstruction",   "0.45",       "--collimation", "0.1", "--vanes",  "4",
         "--unevenness",    "0.4",        "--speckle", "0.2",     "--read-noise", "3",
         "--gain",          "1.5"});
    ASSERT_EQ(parsed.action, ParseResult::Action::Run) << parsed.error;
    const SimOptions& o = parsed.options;
    EXPECT_EQ(o.output, "f.bmp");
    EXPECT_EQ(o.intervalMs, 50);
    EXPECT_EQ(o.sky.width, 32);
    EXPECT_EQ(o.sky.height, 24);
    EXPECT_EQ(o.depth, 32);
    EXPECT_EQ(o.sky.stars, 2);
    EXPECT_EQ(o.sky.brightness, 300.0);
    EXPECT_EQ(o.sky.seeingFwhm, 1.2);
    EXPECT_EQ(o.file.mode, WriteMode::Rename);
    EXPECT_EQ(o.sky.seed, 9u);
    EXPECT_EQ(o.frames, 5);
    EXPECT_EQ(o.focusPeriodSeconds, 7.5);
    EXPECT_EQ(o.focusStart, -0.25);
    EXPECT_EQ(o.file.chunkPauseMs, 3);
    EXPECT_EQ(o.exitWithPid, 123);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.sky.mask.on);
    EXPECT_EQ(o.sky.hotPixels, 4);
    EXPECT_EQ(o.sky.companionDistance, 12.5);
    EXPECT_EQ(o.sky.ringRadius, 20.0);
    EXPECT_EQ(o.sky.obstruction, 0.45);
    EXPECT_EQ(o.sky.holeOffset, 0.1);
    EXPECT_EQ(o.sky.vanes, 4);
    EXPECT_EQ(o.sky.unevenness, 0.4);
    EXPECT_EQ(o.sky.speckle, 0.2);
    EXPECT_EQ(o.sky.readNoise, 3.0);
    EXPECT_EQ(o.sky.photonGain, 1.5);
    EXPECT_FALSE(parseOptions({"--output", "f.bmp"}).options.sky.mask.on);

    EXPECT_EQ(parseOptions({"--output", "f.bmp", "--help"}).action, ParseResult::Action::Help);
}

TEST(CaptureSimOptions, RejectsWhatItCannotHonour) {
    const std::vector<std::vector<std::string>> bad = {
        {},                                    // no output
        {"--output"},                          // value missing
        {"--output", "f", "--depth", "16"},    // depth without a writer
        {"--output", "f", "--interval", "0"},  // would spin
        {"--output", "f", "--width", "12x"},   // trailing junk
        {"--output", "f", "--mode", "append"}, // unknown mode
        {"--output", "f", "--focus", "2"},     // past the focuser's travel
        {"--output", "f", "--exit-with-pid", "0"},
        {"--output", "f", "--hot-pixels", "-1"},
        {"--output", "f", "--companion", "-3"},
        {"--output", "f", "--obstruction", "1"}, // no light left
        {"--output", "f", "--obstruction", "0.6", "--collimation", "0.45"}, // hole past the rim
        {"--output", "f", "--vanes", "9"},
        {"--output", "f", "--colour", "red"}, // unknown option
        {"--output", "f", "extra"},           // stray argument
    };
    for (const auto& args : bad) {
        const ParseResult parsed = parseOptions(args);
        EXPECT_EQ(parsed.action, ParseResult::Action::Error) << ::testing::PrintToString(args);
        EXPECT_FALSE(parsed.error.empty());
    }
}

} // namespace
} // namespace nuvarel::capture_sim
