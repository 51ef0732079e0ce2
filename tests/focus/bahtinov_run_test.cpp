#include "RunChecks.h"
#include "SimulatedFocuser.h"
#include "focus/BahtinovRun.h"
#include "focus/FocusDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace nuvarel::focus;

using nuvarel::focus::test::drive;
using nuvarel::focus::test::Driven;

struct PatternTrouble : nuvarel::focus::test::DeviceTrouble {
    int lostPatternAt = -1;   // this exposure finds no pattern
    int lostPatternFrom = -1; // nor does any from this one on
};

// A telescope with a Bahtinov mask: the pattern's error is `slope` px per step of the
// drawtube's distance from best focus, read with `noise` px of scatter and that much
// uncertainty, and lost beyond 15 px, where the spikes part from the star. The focuser's gear
// has play as SimulatedFocuser says.
class MaskedTelescope : public nuvarel::focus::test::SimulatedFocuser<PatternTrouble> {
  public:
    using Trouble = PatternTrouble;

    MaskedTelescope(double best, double slope, int start, int backlash = 0, unsigned seed = 1,
                    double noise = 0.03)
        : SimulatedFocuser(start, backlash), best_(best), slope_(slope), noise_(noise),
          random_(seed) {}

    double error(double position) const { return slope_ * (position - best_); }

    Measured expose(std::chrono::milliseconds) override {
        const int index = beginExposure();
        Measured m{true, false, 3.0, 0.0, {}};
        const double e = error(optical());
        if (index == trouble.lostPatternAt ||
            (trouble.lostPatternFrom >= 0 && index >= trouble.lostPatternFrom) ||
            std::abs(e) > 15.0)
            return m;
        std::normal_distribution<double> scatter(0.0, noise_);
        m.bahtinov = {true, e + scatter(random_), noise_};
        return m;
    }

  private:
    double best_;
    double slope_;
    double noise_;
    std::mt19937 random_;
};

std::string signedPx(double e) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", e);
    return text;
}

// From 10 000 steps out on either side of two best positions, with the error rising or
// falling with the position (the probe's guess of the direction right or wrong), with and
// without 200 steps of play that the run is told about: the run ends with a reading within
// 0.1 px of focus (the truth within that and the reading's noise) in 3 or 4 exposures, 3 for
// most, every reading taken with the play on one side. Whether the third exposure already
// lands within 0.1 px depends on the probe's change against the noise: over 200 such runs
// with the default probe (5000 steps, 2.5 px of change) 3 exposures sufficed in 100 % of them
// at 0.01 px of noise, 90 % at 0.02 and 75 % at 0.03 (a 2000-step probe: 88, 52 and 34 %);
// none failed or took more than 4.
TEST(BahtinovRun, EndsWithinATenthOfAPixelInThreeOrFourExposures) {
    constexpr double Noise = 0.015;
    int runs = 0, three = 0;
    unsigned seed = 0;
    for (const double best : {30000.0, 62000.0})
        for (const int offset : {-10000, 10000})
            for (const double slope : {5e-4, -5e-4})
                for (const int backlash : {0, 200})
                    for (int draw = 0; draw < 3; ++draw) {
                        SCOPED_TRACE(::testing::Message()
                                     << "best " << best << ", start " << offset << ", slope "
                                     << slope << ", backlash " << backlash << ", seed " << seed);
                        const int start = int(best) + offset;
                        MaskedTelescope telescope(best, slope, start, backlash, ++seed, Noise);
                        BahtinovSettings settings;
                        settings.backlash = backlash;
                        BahtinovRun run(start, settings);
                        const Driven r = drive(telescope, run);

                        const auto* done = std::get_if<Finished>(&r.outcome);
                        ASSERT_NE(done, nullptr) << std::get<Failed>(r.outcome).message;
                        EXPECT_EQ(done->best, telescope.reported());
                        EXPECT_LT(std::abs(telescope.error(telescope.optical())), 0.1 + 3 * Noise);
                        ASSERT_TRUE(done->bahtinovError.has_value());
                        EXPECT_LE(std::abs(*done->bahtinovError), 0.1);
                        EXPECT_GE(telescope.exposures(), 3);
                        EXPECT_LE(telescope.exposures(), 4);
                        three += telescope.exposures() == 3;
                        ++runs;
                        EXPECT_EQ(telescope.outOfRange, 0);
                        for (const double lag : telescope.lags)
                            EXPECT_EQ(lag, 0.0);

                        ASSERT_EQ(run.samples().size(), std::size_t(telescope.exposures()));
                        EXPECT_EQ(run.samples().front().position, start);
                        // The probe went the way the sign said: down for a positive error.
                        const bool down = run.samples()[1].position < start;
                        EXPECT_EQ(down, slope * offset > 0);
                        ASSERT_TRUE(run.line().has_value());
                        EXPECT_NEAR(run.line()->slope / slope, 1.0, 0.2);
                        EXPECT_NEAR(run.line()->zero(), best, 400.0);

                        ASSERT_EQ(r.lines.size(), std::size_t(telescope.exposures() + 1));
                        EXPECT_EQ(r.lines.front(), "position " + std::to_string(start) +
                                                       "  Bahtinov " +
                                                       signedPx(run.samples().front().error));
                        EXPECT_EQ(r.lines.back(), "best focus " + std::to_string(done->best) +
                                                      "  Bahtinov " +
                                                      signedPx(*done->bahtinovError));
                    }
    EXPECT_GE(2 * three, runs) << three << " of " << runs << " runs took 3 exposures";
}

// Told no backlash on a focuser with 200 steps of play, every move up arrives 200 steps
// (0.1 px here) short, and no refit mends that: from below focus the run's last move is up,
// so its readings there all lie 0.1 px off, it takes the fourth exposure and ends on the
// last-chance rule with up to 0.13 px left. Over these 24 runs the wrong setting cost 7
// exposures more (89 against 82) and left up to 0.126 px against 0.110 px of true error.
TEST(BahtinovRun, AWrongBacklashSettingCostsAccuracyNotTheRun) {
    constexpr double Noise = 0.015;
    double worst[2] = {0.0, 0.0};
    int exposures[2] = {0, 0};
    for (const int told : {200, 0}) {
        unsigned seed = 100;
        for (const int offset : {-10000, 10000})
            for (const double slope : {5e-4, -5e-4})
                for (int draw = 0; draw < 6; ++draw) {
                    SCOPED_TRACE(::testing::Message()
                                 << "told " << told << ", start " << offset << ", slope " << slope);
                    MaskedTelescope telescope(40000, slope, 40000 + offset, 200, ++seed, Noise);
                    BahtinovSettings settings;
                    settings.backlash = told;
                    BahtinovRun run(40000 + offset, settings);
                    const Driven r = drive(telescope, run);
                    const auto* done = std::get_if<Finished>(&r.outcome);
                    ASSERT_NE(done, nullptr) << std::get<Failed>(r.outcome).message;
                    EXPECT_LE(telescope.exposures(), 4);
                    EXPECT_LE(std::abs(*done->bahtinovError), told == 0 ? 0.1 + 200 * 5e-4 : 0.1);
                    const double off = std::abs(telescope.error(telescope.optical()));
                    worst[told == 0] = std::max(worst[told == 0], off);
                    exposures[told == 0] += telescope.exposures();
                }
    }
    std::printf("backlash told 200: worst %.3f px, %d exposures; told 0: worst %.3f px, %d "
                "exposures\n",
                worst[0], exposures[0], worst[1], exposures[1]);
    EXPECT_LT(worst[0], 0.1 + 3 * Noise);
    EXPECT_LT(worst[1], 0.1 + 200 * 5e-4 + 3 * Noise);
}

// In focus already: one exposure, and the run ends where it stands.
TEST(BahtinovRun, InFocusAlreadyEndsAtTheStart) {
    MaskedTelescope telescope(40000, 5e-4, 40040, 0, 3);
    BahtinovRun run(40040, {});
    const Driven r = drive(telescope, run);
    const auto* done = std::get_if<Finished>(&r.outcome);
    ASSERT_NE(done, nullptr) << std::get<Failed>(r.outcome).message;
    EXPECT_EQ(done->best, 40040);
    EXPECT_EQ(telescope.exposures(), 1);
    EXPECT_FALSE(run.line().has_value());
}

// A pattern lost once is read again; a reading missed at the start is retried in place.
TEST(BahtinovRun, RetriesAnExposureThatLostThePatternOnce) {
    MaskedTelescope telescope(40000, 5e-4, 48000, 0, 5);
    telescope.trouble.lostPatternAt = 1;
    BahtinovRun run(48000, {});
    const Driven r = drive(telescope, run);
    ASSERT_TRUE(std::holds_alternative<Finished>(r.outcome)) << std::get<Failed>(r.outcome).message;
    EXPECT_EQ(r.lines[1], "position " + std::to_string(run.samples()[1].position) + "  no pattern");
    EXPECT_LT(std::abs(telescope.error(telescope.optical())), 0.1);
    EXPECT_EQ(run.samples().size(), std::size_t(telescope.exposures() - 1));
}

struct FailureCase {
    const char* name;
    MaskedTelescope::Trouble trouble;
    double best;
    int stopAtCall; // the user stops before this call to the hardware; -1: never
    FailureKind kind;
    const char* message;
    bool returns;
    double slope = 5e-4;
};

MaskedTelescope::Trouble trouble(void (*set)(MaskedTelescope::Trouble&)) {
    MaskedTelescope::Trouble t;
    set(t);
    return t;
}

// Every failure, and a stop, brings the focuser back to where the run began, then says
// what failed; a focuser that no longer answers is reported at once, not waited for.
TEST(BahtinovRun, EveryFailureReturnsToTheStartAndSaysWhatFailed) {
    const FailureCase cases[] = {
        {"lost pattern", trouble([](auto& t) { t.lostPatternFrom = 1; }), 45000, -1,
         FailureKind::LostPattern, "lost the Bahtinov pattern: none found at ", true},
        {"no pattern at the start", trouble([](auto& t) { t.lostPatternFrom = 0; }), 45000, -1,
         FailureKind::LostPattern, "lost the Bahtinov pattern: none found at 55000, twice", true},
        // The error never changes: no zero of noise is taken for focus.
        {"drawtube slips", trouble([](auto& t) { t.slipping = true; }), 45000, -1,
         FailureKind::NoSlope, "the Bahtinov error gives no line to follow: it went from +5.0",
         true},
        {"focus beyond the travel",
         {},
         140000,
         -1,
         FailureKind::BeyondTravel,
         "focus lies outside the focuser's range 0..100000: the Bahtinov error's line meets "
         "zero at 1",
         true,
         1.5e-4},
        {"camera", trouble([](auto& t) { t.cameraFaultAt = 2; }), 45000, -1,
         FailureKind::CameraFault,
         "the camera stopped answering: no image from the simulated camera", true},
        {"focuser misses", trouble([](auto& t) { t.focuserMissAt = 2; }), 45000, -1,
         FailureKind::FocuserMissed, "the focuser did not reach ", true},
        {"focuser fault", trouble([](auto& t) { t.focuserFaultAt = 2; }), 45000, -1,
         FailureKind::FocuserFault,
         "the focuser stopped answering: no answer from the simulated focuser", true},
        {"focuser dead", trouble([](auto& t) { t.focuserDeadFrom = 2; }), 45000, -1,
         FailureKind::FocuserFault,
         "the focuser stopped answering: no answer from the simulated focuser; the focuser "
         "did not return to 55000 either",
         false},
        {"stopped", {}, 45000, 4, FailureKind::Stopped, "stopped by the user", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        MaskedTelescope telescope(c.best, c.slope, 55000, 100, 11);
        telescope.trouble = c.trouble;
        BahtinovSettings settings;
        settings.backlash = 100;
        BahtinovRun run(55000, settings);
        nuvarel::focus::test::expectFailsBackAtStart(telescope, run, 55000, c);
    }
}

// Driven by events as an asynchronous client would: the start is approached from above, the
// probe goes down by a twentieth of the travel for a positive error, and a stop while exposing
// sends the focuser back at once, from above too, passing over the exposure's late result.
TEST(BahtinovRun, StopWhileExposingPassesOverTheLateResult) {
    BahtinovSettings settings;
    settings.backlash = 100;
    BahtinovRun run(50000, settings);
    EXPECT_EQ(std::get<MoveFocuser>(run.start()).position, 50100);
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(FocuserArrived{50100})).position, 50000);
    ASSERT_TRUE(std::holds_alternative<Expose>(*run.handle(FocuserArrived{50000})));
    Measured m;
    m.starFound = true;
    m.bahtinov = {true, 3.0, 0.03};
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(m)).position, 45000);
    ASSERT_TRUE(std::holds_alternative<Expose>(*run.handle(FocuserArrived{45000})));

    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(StopRequested{})).position, 50100);
    EXPECT_EQ(run.phase(), BahtinovRun::Phase::Returning);
    EXPECT_FALSE(run.handle(m).has_value());
    EXPECT_FALSE(run.handle(StopRequested{}).has_value());
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(FocuserArrived{50100})).position, 50000);
    const auto end = run.handle(FocuserArrived{50000});
    ASSERT_TRUE(end && std::holds_alternative<Failed>(*end));
    EXPECT_EQ(std::get<Failed>(*end).kind, FailureKind::Stopped);
    EXPECT_TRUE(std::get<Failed>(*end).returnedToStart);
}

TEST(BahtinovRun, RefusesSettingsItCannotRunWithoutMoving) {
    BahtinovSettings twoExposures;
    twoExposures.maxExposures = 2;
    BahtinovSettings noSign;
    noSign.slopeSign = 0;
    BahtinovSettings noRange;
    noRange.maxPosition = noRange.minPosition;
    for (const auto& [settings, start] :
         {std::pair{twoExposures, 500}, std::pair{noSign, 500}, std::pair{noRange, 0},
          std::pair{BahtinovSettings{}, 100001}}) {
        BahtinovRun run(start, settings);
        const Command c = run.start();
        ASSERT_TRUE(std::holds_alternative<Failed>(c));
        EXPECT_EQ(std::get<Failed>(c).kind, FailureKind::InvalidSettings);
        EXPECT_FALSE(run.handle(FocuserArrived{start}).has_value());
    }
}

} // namespace
