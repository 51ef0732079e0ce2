#include "RunChecks.h"
#include "SimulatedTelescope.h"
#include "focus/VCurveRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace nuvarel::focus;
using nuvarel::focus::test::ClippedStar;
using nuvarel::focus::test::drive;
using nuvarel::focus::test::Driven;
using nuvarel::focus::test::Optics;
using nuvarel::focus::test::SimulatedTelescope;

struct FarStart {
    CurveModel model;
    double best;
    int offset;   // the start, from best focus
    int backlash; // in the focuser, and set in the run alike
};

std::string describe(const FarStart& c) {
    char text[120];
    std::snprintf(text, sizeof text, "%s, best %.0f, start %+d, backlash %d",
                  c.model == CurveModel::Hyperbola ? "hyperbola" : "parabola", c.best, c.offset,
                  c.backlash);
    return text;
}

// From 15 000 steps out on either side, on a focuser of 0..100 000 steps whose star grows by
// about 1 px per 1000 steps from 2.5 px at best, the run ends at best focus.
TEST(VCurveRun, EndsAtBestFocusFromFarOutOnEitherSide) {
    std::vector<FarStart> cases;
    for (const CurveModel model : {CurveModel::Hyperbola, CurveModel::Parabola})
        for (const double best : {30000.0, 62000.0})
            for (const int offset : {-15000, 15000})
                for (const int backlash : {0, 300})
                    cases.push_back({model, best, offset, backlash});
    unsigned seed = 0;
    for (const FarStart& c : cases) {
        SCOPED_TRACE(describe(c));
        Optics optics;
        optics.model = c.model;
        optics.best = c.best;
        const int start = int(c.best) + c.offset;
        SimulatedTelescope telescope(optics, start, c.backlash, ++seed);
        VCurveSettings settings;
        settings.backlash = c.backlash;
        VCurveRun run(start, settings);
        const Driven r = drive(telescope, run);

        const auto* done = std::get_if<Finished>(&r.outcome);
        ASSERT_NE(done, nullptr) << std::get<Failed>(r.outcome).message;
        EXPECT_EQ(done->best, telescope.reported());
        EXPECT_NEAR(telescope.optical(), c.best, 400.0);
        EXPECT_NEAR(done->hfd, optics.floor, 0.05 * optics.floor);
        EXPECT_EQ(done->fit.model, c.model);
        EXPECT_EQ(telescope.outOfRange, 0);
        // Start, probe, jump, four around the vertex, the confirmation; at most two extensions.
        EXPECT_LE(telescope.exposures(), 12);
        EXPECT_EQ(done->samples.size(), std::size_t(telescope.exposures() - 1));
        EXPECT_EQ(run.samples().size(), done->samples.size());
        // Every exposure was taken with the play of the gear on the same side.
        for (const double lag : telescope.lags)
            EXPECT_EQ(lag, 0.0);

        ASSERT_EQ(r.lines.size(), std::size_t(telescope.exposures() + 1));
        EXPECT_EQ(r.lines.front().rfind("position " + std::to_string(start) + "  HFD ", 0), 0u)
            << r.lines.front();
        char last[64];
        std::snprintf(last, sizeof last, "best focus %d  HFD %.2f", done->best, done->hfd);
        EXPECT_EQ(r.lines.back(), last);
    }
}

// A step set by hand spaces the samples around the vertex.
TEST(VCurveRun, SpacesTheSamplesAroundTheVertexByAGivenStep) {
    Optics optics;
    SimulatedTelescope telescope(optics, int(optics.best) - 15000, 0, 4);
    VCurveSettings settings;
    settings.step = 1500;
    VCurveRun run(telescope.focuserPosition(), settings);
    const Driven r = drive(telescope, run);
    const auto* done = std::get_if<Finished>(&r.outcome);
    ASSERT_NE(done, nullptr) << std::get<Failed>(r.outcome).message;
    EXPECT_NEAR(telescope.optical(), optics.best, 400.0);
    ASSERT_GE(done->samples.size(), 7u);
    // Start, probe and jump, then the grid from the top down.
    for (std::size_t i = 4; i < 7; ++i)
        EXPECT_EQ(done->samples[i - 1].position - done->samples[i].position, 1500);
}

// One bad probe (seeing, say, shrinking the star 30 %) makes the V look steeper than it is:
// the jump falls short and every sample lies on the arm. The run extends the range towards
// the vertex, two samples at a time, until it has the V around it.
TEST(VCurveRun, ExtendsTheRangeWhenTheSamplesMissTheVertex) {
    for (const int offset : {15000, -15000}) {
        SCOPED_TRACE(offset);
        Optics optics;
        SimulatedTelescope telescope(optics, int(optics.best) + offset, 0, 1, 0.0);
        telescope.trouble.misreadAt = 1;
        telescope.trouble.misreadBy = 0.7;
        VCurveRun run(telescope.focuserPosition(), {});
        const Driven r = drive(telescope, run);
        ASSERT_TRUE(std::holds_alternative<Finished>(r.outcome))
            << std::get<Failed>(r.outcome).message;
        EXPECT_GT(telescope.exposures(), 8);
        EXPECT_LE(telescope.exposures(), 12);
        EXPECT_NEAR(telescope.optical(), optics.best, 400.0);
    }
}

// At the focuser's lower limit the probe goes up, and near either limit no move asks for a
// position beyond it, a backlash overshoot included.
TEST(VCurveRun, KeepsWithinTheFocusersLimits) {
    struct Case {
        double best;
        int start;
    };
    for (const Case c : {Case{14000, 0}, Case{86000, 100000}, Case{1500, 16500}}) {
        SCOPED_TRACE(c.start);
        Optics optics;
        optics.best = c.best;
        SimulatedTelescope telescope(optics, c.start, 200, 3);
        VCurveSettings settings;
        settings.backlash = 200;
        VCurveRun run(c.start, settings);
        const Driven r = drive(telescope, run);
        ASSERT_TRUE(std::holds_alternative<Finished>(r.outcome))
            << std::get<Failed>(r.outcome).message;
        EXPECT_NEAR(telescope.optical(), c.best, 400.0);
        EXPECT_EQ(telescope.outOfRange, 0);
    }
}

TEST(VCurveRun, RetriesAnExposureThatLostTheStarOnce) {
    Optics optics;
    SimulatedTelescope telescope(optics, 52000, 0, 5);
    telescope.trouble.lostStarAt = 2;
    VCurveRun run(52000, {});
    const Driven r = drive(telescope, run);
    ASSERT_TRUE(std::holds_alternative<Finished>(r.outcome)) << std::get<Failed>(r.outcome).message;
    EXPECT_EQ(r.lines[2], "position " + std::to_string(run.samples()[2].position) + "  no star");
    EXPECT_NEAR(telescope.optical(), optics.best, 400.0);
}

struct FailureCase {
    const char* name;
    SimulatedTelescope::Trouble trouble;
    int stopAtCall; // the user stops before this call to the hardware; -1: never
    FailureKind kind;
    const char* message;
    bool returns;
};

SimulatedTelescope::Trouble trouble(void (*set)(SimulatedTelescope::Trouble&)) {
    SimulatedTelescope::Trouble t;
    set(t);
    return t;
}

// Every failure, and a stop, brings the focuser back to where the run began, then says
// what failed; a focuser that no longer answers is reported at once, not waited for.
TEST(VCurveRun, EveryFailureReturnsToTheStartAndSaysWhatFailed) {
    const FailureCase cases[] = {
        {"lost star", trouble([](auto& t) { t.lostStarFrom = 3; }), -1, FailureKind::LostStar,
         "lost the star: no star found at ", true},
        {"lost star at the start", trouble([](auto& t) { t.lostStarFrom = 0; }), -1,
         FailureKind::LostStar, "lost the star: no star found at 55000, twice", true},
        {"camera", trouble([](auto& t) { t.cameraFaultAt = 5; }), -1, FailureKind::CameraFault,
         "the camera stopped answering: no image from the simulated camera", true},
        {"focuser misses", trouble([](auto& t) { t.focuserMissAt = 2; }), -1,
         FailureKind::FocuserMissed, "the focuser did not reach ", true},
        {"focuser fault", trouble([](auto& t) { t.focuserFaultAt = 3; }), -1,
         FailureKind::FocuserFault,
         "the focuser stopped answering: no answer from the simulated focuser", true},
        {"focuser dead", trouble([](auto& t) { t.focuserDeadFrom = 3; }), -1,
         FailureKind::FocuserFault,
         "the focuser stopped answering: no answer from the simulated focuser; the focuser "
         "did not return to 55000 either",
         false},
        // The star never changes: no vertex of noise is taken for focus.
        {"drawtube slips", trouble([](auto& t) { t.slipping = true; }), -1, FailureKind::NoMinimum,
         "no minimum of the HFD inside the sampled range ", true},
        {"stopped", {}, 6, FailureKind::Stopped, "stopped by the user", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Optics optics;
        SimulatedTelescope telescope(optics, 55000, 100, 11);
        telescope.trouble = c.trouble;
        VCurveSettings settings;
        settings.backlash = 100;
        VCurveRun run(55000, settings);
        nuvarel::focus::test::expectFailsBackAtStart(telescope, run, 55000, c);
    }
}

// A star bright enough that its peak, growing as 1 / HFD^2, passes the camera's top near
// focus: 1 to 32 times the top at best focus. The run goes on, its HFD swollen by the
// clipped core, and ends at best focus as with a faint star; the saturated exposures say so,
// and those whose flat top is too large stay out of the fit.
TEST(VCurveRun, StarSaturatedNearFocusStillEndsAtBestFocus) {
    for (const double peak : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0}) {
        for (const int offset : {-15000, 15000}) {
            SCOPED_TRACE("peak " + std::to_string(peak) + " x top, start " +
                         std::to_string(offset));
            Optics optics;
            const int start = int(optics.best) + offset;
            SimulatedTelescope telescope(optics, start, 0, 3);
            telescope.peakAtFocus = peak;
            VCurveRun run(start, {});
            const Driven r = drive(telescope, run);

            const auto* done = std::get_if<Finished>(&r.outcome);
            ASSERT_NE(done, nullptr) << r.lines.back();
            EXPECT_NEAR(telescope.optical(), optics.best, 400.0);
            EXPECT_LE(telescope.exposures(), 12);
            // The confirming exposure's HFD, swollen as much as its core is clipped.
            const ClippedStar atBest = nuvarel::focus::test::clippedGaussian(optics.floor, peak);
            EXPECT_NEAR(done->hfd, atBest.hfd, 0.05 * atBest.hfd);
            EXPECT_EQ(done->saturated, peak > 1.0);
            // Each exposure's line says whether the star was saturated, as its sample does.
            ASSERT_EQ(r.lines.size(), done->samples.size() + 2);
            int saturated = 0, counted = 0;
            for (std::size_t i = 0; i < done->samples.size(); ++i) {
                const FocusSample& s = done->samples[i];
                const bool says = r.lines[i].ends_with("  saturated");
                EXPECT_EQ(says, s.saturated) << r.lines[i];
                saturated += s.saturated;
                counted += s.counted;
                EXPECT_TRUE(s.counted || s.saturated);
            }
            EXPECT_EQ(r.lines.back().ends_with("  saturated"), done->saturated) << r.lines.back();
            if (peak >= 2.0) {
                EXPECT_GE(saturated, 2);
            }
            // The arms' samples, enough to place the vertex by themselves.
            EXPECT_GE(counted, 4);
        }
    }
}

// A star saturated so far that no exposure's HFD counts: the run fails, back at its start,
// and says where the star saturated.
TEST(VCurveRun, StarTooSaturatedToMeasureFailsAndSaysSo) {
    Optics optics;
    SimulatedTelescope telescope(optics, 55000, 0, 5);
    telescope.peakAtFocus = 1000.0;
    VCurveRun run(55000, {});
    const Driven r = drive(telescope, run);
    const auto* failed = std::get_if<Failed>(&r.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->kind, FailureKind::Saturated);
    EXPECT_EQ(
        failed->message.rfind("too few samples to measure: the star is saturated at 55000, ", 0),
        0u)
        << failed->message;
    EXPECT_NE(failed->message.find(": shorten the exposure"), std::string::npos);
    EXPECT_TRUE(failed->returnedToStart);
    EXPECT_EQ(telescope.reported(), 55000);
    for (const FocusSample& s : run.samples())
        EXPECT_FALSE(s.counted);
}

// How far a clipped core may go: a Gaussian star's HFD counts while its flat top covers no
// more than MaxClippedShare of the half-flux disc (its HFD then swollen by 5 % at most), and
// a sample that counts carries a wider sigma the more it is clipped.
TEST(VCurveRun, SaturatedHfdCountsWhileTheFlatTopIsSmall) {
    struct Case {
        double peak; // times the top
        bool counts;
    };
    for (const Case c :
         {Case{0.9, true}, Case{1.2, true}, Case{1.4, true}, Case{2.0, false}, Case{4.0, false}}) {
        SCOPED_TRACE("peak " + std::to_string(c.peak));
        const ClippedStar star = nuvarel::focus::test::clippedGaussian(4.0, c.peak);
        Measured m{true, star.clippedPixels > 0, star.hfd, 0.0};
        m.clippedPixels = star.clippedPixels;
        EXPECT_EQ(saturatedHfdCounts(m), c.counts);
        if (c.counts) {
            EXPECT_LE(star.hfd, 1.05 * 4.0);
        }
    }
}

// Best focus beyond the end of the focuser's travel: the V never turns, the extensions run
// into the limit and the run gives up with the range it sampled.
TEST(VCurveRun, FailsWithNoMinimumWhenFocusLiesBeyondTheTravel) {
    Optics optics;
    optics.best = 112000;
    SimulatedTelescope telescope(optics, 90000, 0, 2);
    VCurveRun run(90000, {});
    const Driven r = drive(telescope, run);
    const auto* failed = std::get_if<Failed>(&r.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->kind, FailureKind::NoMinimum);
    EXPECT_EQ(failed->message.rfind("no minimum of the HFD inside the sampled range ", 0), 0u)
        << failed->message;
    EXPECT_NE(failed->message.find("..100000 after "), std::string::npos) << failed->message;
    EXPECT_TRUE(failed->returnedToStart);
    EXPECT_EQ(telescope.reported(), 90000);
    EXPECT_EQ(telescope.outOfRange, 0);
}

TEST(VCurveRun, RefusesSettingsItCannotRunWithoutMoving) {
    VCurveSettings fewPoints;
    fewPoints.points = 4;
    VCurveSettings noRange;
    noRange.maxPosition = noRange.minPosition;
    for (const auto& [settings, start] :
         {std::pair{fewPoints, 500}, std::pair{noRange, 0}, std::pair{VCurveSettings{}, 100001}}) {
        VCurveRun run(start, settings);
        const Command c = run.start();
        ASSERT_TRUE(std::holds_alternative<Failed>(c));
        EXPECT_EQ(std::get<Failed>(c).kind, FailureKind::InvalidSettings);
        EXPECT_FALSE(run.handle(FocuserArrived{start}).has_value());
    }
}

// Driven by events as an asynchronous client would: a stop while a move or an exposure is
// under way sends the focuser back, approaching the start from above as every exposure does
// (so the draw tube stands where it began), and what the abandoned command still brings in is
// passed over.
TEST(VCurveRun, StopInTheMiddleOfAMoveOrAnExposure) {
    VCurveSettings settings;
    settings.backlash = 100;
    VCurveRun run(50000, settings);
    // The first exposure comes after the play is taken up from above.
    ASSERT_TRUE(std::holds_alternative<MoveFocuser>(run.start()));
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(FocuserArrived{50100})).position, 50000);
    ASSERT_TRUE(std::holds_alternative<Expose>(*run.handle(FocuserArrived{50000})));
    const auto probe = run.handle(Measured{true, false, 12.0});
    ASSERT_TRUE(probe && std::holds_alternative<MoveFocuser>(*probe));
    const int probeAt = std::get<MoveFocuser>(*probe).position;
    EXPECT_LT(probeAt, 50000);
    ASSERT_TRUE(std::holds_alternative<Expose>(*run.handle(FocuserArrived{probeAt})));

    // Stopped while exposing below the start: up past it by the backlash, and down to it.
    VCurveRun exposing = run;
    const auto back = exposing.handle(StopRequested{});
    ASSERT_TRUE(back && std::holds_alternative<MoveFocuser>(*back));
    EXPECT_EQ(std::get<MoveFocuser>(*back).position, 50100);
    EXPECT_EQ(exposing.phase(), VCurveRun::Phase::Returning);
    EXPECT_TRUE(exposing.returning());
    EXPECT_FALSE(exposing.handle(Measured{true, false, 11.0}).has_value());
    EXPECT_FALSE(exposing.handle(StopRequested{}).has_value());
    EXPECT_EQ(std::get<MoveFocuser>(*exposing.handle(FocuserArrived{50100})).position, 50000);
    const auto end = exposing.handle(FocuserArrived{50000});
    ASSERT_TRUE(end && std::holds_alternative<Failed>(*end));
    EXPECT_EQ(std::get<Failed>(*end).kind, FailureKind::Stopped);
    EXPECT_TRUE(std::get<Failed>(*end).returnedToStart);
    EXPECT_FALSE(exposing.handle(FocuserArrived{50000}).has_value());

    const auto jump = run.handle(Measured{true, false, 10.0});
    ASSERT_TRUE(jump && std::holds_alternative<MoveFocuser>(*jump));
    const int jumpAt = std::get<MoveFocuser>(*jump).position;

    // Cut short by a driver that says where the focuser came to stand: from below the start
    // up past it and down, from above straight down.
    struct Cut {
        int standsAt;
        std::vector<int> legs;
    };
    for (const Cut& c : {Cut{49000, {50100, 50000}}, Cut{50400, {50000}}}) {
        SCOPED_TRACE(c.standsAt);
        VCurveRun cut = run;
        std::optional<Command> next = cut.handle(StopRequested{c.standsAt});
        for (const int leg : c.legs) {
            ASSERT_TRUE(next && std::holds_alternative<MoveFocuser>(*next));
            EXPECT_EQ(std::get<MoveFocuser>(*next).position, leg);
            next = cut.handle(FocuserArrived{leg});
        }
        ASSERT_TRUE(next && std::holds_alternative<Failed>(*next));
        EXPECT_TRUE(std::get<Failed>(*next).returnedToStart);
    }

    // Stopped while moving, where to unknown: from above; the abandoned move's arrival is
    // passed over.
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(StopRequested{})).position, 50100);
    EXPECT_FALSE(run.handle(FocuserArrived{jumpAt}).has_value());
    // A camera that drops out meanwhile does not keep the focuser from coming back.
    EXPECT_FALSE(run.handle(Fault{Device::Camera, "gone"}).has_value());
    EXPECT_EQ(std::get<MoveFocuser>(*run.handle(FocuserArrived{50100})).position, 50000);
    const auto stopped = run.handle(FocuserArrived{50000});
    ASSERT_TRUE(stopped && std::holds_alternative<Failed>(*stopped));
    EXPECT_EQ(std::get<Failed>(*stopped).message, "stopped by the user");
}

} // namespace
