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
// An exposure with no star is retried once. A star that saturates near focus, as a bright one
// chosen unsaturated far out will (its peak grows as 1 / HFD^2), keeps the run going: its
// HFD, swollen by the clipped core, still counts while the flat top is small
// (saturatedHfdCounts), with a sigma that grows with it; a sample with a larger flat top is
// kept for the plot and for planning where to sample next (a swollen HFD still grows with the
// distance from focus), but left out of the fit: the arms on either side place the vertex.
// Only when too few samples are left to fit does the run fail, saying where the star
// saturated. The star is not traded for a fainter one at the start: near focus a field's
// fainter stars mostly saturate too, and how small the star gets is not known beforehand.
struct VCurveSettings {
    int points = 7; // samples on the V, the start among them; at least 5
    int step = 0;   // spacing of the samples around the vertex, in steps; 0: from the HFDs
    int backlash = 0;
    int minPosition = 0;
    int maxPosition = 100000;
    int maxExtensions = 2;
};

// How far a clipped core swells a star's HFD, by the flat top's area against the half-flux
// disc's (pi (HFD / 2)^2, of the swollen HFD), measured on the simulator's focused Moffat stars
// (beta 3 and 4.5) 1 to 16 times the top (tests/indi/bright_star_test.cpp): a share up to
// 0.5 swells it by 5 % at most, 0.6 to 0.8 by 5 to 12 %, and past 1 (the half-flux disc
// inside the flat top) by 20 % and more. A defocused ring's flat top swells it little, but by
// then its arms have samples that count.
inline constexpr double MaxClippedShare = 0.5;
inline constexpr double ClippedBiasPerShare = 0.1; // the swelling's share of the HFD, per share

// Whether a measurement's HFD counts in the V-curve: unsaturated, or a flat top no larger than
// MaxClippedShare of the half-flux disc.
bool saturatedHfdCounts(const Measured& m);
// A saturated star's HFD's 1-sigma: the usual scatter and the swelling it may carry.
double saturatedHfdSigma(const Measured& m);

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
    // The counted sample of the smallest HFD; of all when none counts.
    const FocusSample& smallestHfd() const;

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
