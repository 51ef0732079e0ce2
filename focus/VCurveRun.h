#pragma once

#include "focus/CurveFit.h"
#include "focus/FocuserRun.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace nuvarel::focus {

// The automatic focus by the V-curve: the star's HFD sampled across best focus, the focus
// curve fitted (focus/CurveFit.h) and the focuser sent to its vertex.
//
// A defocused star's HFD grows about linearly with the distance from focus, at a slope set by
// the optics (focal ratio, pixel size, step length) that the run does not know beforehand. So
// the first samples find the V before the rest sample it closely:
//   1. start: the HFD where the focuser stands;
//   2. probe: a move down by a fortieth of the focuser's travel, or twice `step` when that is
//      more (up when there is no room below); the change of the HFD gives the V's slope and
//      which way focus lies. A shorter probe drowns the change in the noise far out;
//   3. jump: to where the line through the two meets zero, which is the vertex when both lie
//      on one arm (the hyperbola's asymptotes cross at (c, 0)), or on along the probe's way
//      when the two HFDs differ by no more than their noise;
//   4. grid: the remaining points - 3 samples around the vertex that the three give, spaced
//      `step` apart or 1.5 a / slope (a the floor, from the hyperbola through their squared
//      HFDs): the outer ones about 2.5 times the floor, clearly out of focus on both sides,
//      so the spacing grows with the star's size at focus and shrinks with a steeper V;
//   5. fit all samples; when the vertex lies beyond them, two more samples go that way, and
//      when fewer than two samples lie on one side of it, one more goes there (at most
//      `maxExtensions` times in all). The parabola's flat floor needs the short side filled
//      in: without it, 1.5 % noise on the simulator's parabola leaves the vertex 45 steps off
//      on average instead of 39, and at 3 % noise 2.5 % of runs end more than 400 steps off
//      instead of 0.5 %; the hyperbola's straight arms pin their vertex without it;
//   6. move to the vertex and take one confirming exposure.
// From any start that is 8 exposures for the default 7 points, 9 or 10 after an extension.
//
// Backlash, failures and a stop as every FocuserRun: every sample and the vertex are
// approached moving down, and any failure brings the focuser back to its start first. Moves
// only cost time; exposures are what the plan keeps few.
//
// An exposure with no star is retried once; a saturated star fails the run, as its HFD no
// longer says how sharp it is.
struct VCurveSettings {
    int points = 7; // samples on the V, the start among them; at least 5
    int step = 0;   // spacing of the samples around the vertex, in steps; 0: from the HFDs
    int backlash = 0;
    int minPosition = 0;
    int maxPosition = 100000;
    int maxExtensions = 2;
};

class VCurveRun : public FocuserRun {
  public:
    VCurveRun(int startPosition, VCurveSettings settings);

    // The V-curve so far, in the order taken, and the latest fit through it (from the third
    // sample on), for a window to plot as the run grows.
    const std::vector<FocusSample>& samples() const { return samples_; }
    const std::optional<CurveFit>& fit() const { return fit_; }

  private:
    enum class Stage { Start, Probe, Jump, Grid, Confirm };

    std::optional<std::string> invalidSettings() const override;
    Command measured(const Measured& m) override;

    Command afterSample();
    Command planGrid();
    Command evaluate();

    int lowestSampled() const;
    int highestSampled() const;

    VCurveSettings settings_;
    Stage stage_ = Stage::Start;
    std::deque<int> plan_; // sample positions still to visit
    int probe_ = 0;
    double spacing_ = 0.0;
    int extensions_ = 0;
    int best_ = 0;
    std::vector<FocusSample> samples_;
    std::optional<CurveFit> fit_;
};

} // namespace nuvarel::focus
