#pragma once

#include "focus/FocuserRun.h"

#include <optional>
#include <string>
#include <vector>

namespace nuvarel::focus {

// The automatic focus by a Bahtinov mask. The mask's focus error (Measured::bahtinov) is a
// signed distance that grows in proportion to the defocus and passes through zero at focus,
// so two readings give the line it lies on and the line's zero is focus: no curve to sample
// across focus, as the V-curve needs.
//   1. start: the error where the focuser stands; within its tolerance (below) the run ends
//      there;
//   2. probe: a move of `probe` steps (default a twentieth of the travel) towards where the
//      sign says focus lies. Which way that is depends on the mask's reference and the
//      focuser's sense, so it is a guess (`slopeSign`); a wrong guess costs nothing but an
//      extrapolation, since the two readings give the line either way;
//   3. the line through the two; a change of the error within twice its noise gives no line
//      to follow, and the run fails;
//   4. move to the line's zero and confirm with an exposure. Done when the confirmed error
//      is within its tolerance: its own uncertainty, or `tolerance` px when that is more;
//   5. otherwise the line again through the confirmed reading and the earlier one nearer to
//      it, which is closer to focus and so extrapolates less, to its zero and confirm; at
//      most `maxExposures` exposures in all (retries of a lost pattern aside). After the
//      last, an error within three tolerances still ends the run there, farther out it
//      fails.
// From any start that is 3 exposures when the first line is good, 4 when it needed a second.
//
// Backlash, failures and a stop as every FocuserRun: every reading is approached moving down, a
// move up first going `backlash` steps past; any failure brings the focuser back to its
// start first. An exposure with no pattern is retried once. A saturated star does not
// matter: the pattern is read off its spikes, not its core.
struct BahtinovSettings {
    int probe = 0; // steps; 0: a twentieth of the focuser's travel
    int backlash = 0;
    int minPosition = 0;
    int maxPosition = 100000;
    double tolerance = 0.1; // px: the least the confirmed error must be within
    int maxExposures = 4;   // at least 3
    // Which way the error runs with the position: +1 it grows (the reference set as
    // Bahtinov.h says, positions counting outward), -1 it falls. Only the probe's direction
    // depends on it.
    int slopeSign = +1;
};

// One reading of the error.
struct BahtinovSample {
    int position;
    double error;       // px
    double uncertainty; // px, 1-sigma
};

// error(position) = slope * position + intercept.
struct BahtinovLine {
    double slope = 0.0; // px per step
    double intercept = 0.0;
    double zero() const { return -intercept / slope; }
};

class BahtinovRun : public FocuserRun {
  public:
    BahtinovRun(int startPosition, BahtinovSettings settings);

    FocusMeasure measure() const override { return FocusMeasure::Bahtinov; }

    // The readings so far, in the order taken (the confirmations among them), and the line
    // the run last followed, for a window to plot.
    const std::vector<BahtinovSample>& samples() const { return samples_; }
    const std::optional<BahtinovLine>& line() const { return line_; }

  private:
    enum class Stage { Start, Probe, Confirm };

    std::optional<std::string> invalidSettings() const override;
    Command measured(const Measured& m) override;

    Command afterSample();
    Command toZero(const BahtinovSample& a, const BahtinovSample& b);
    double tolerance(const BahtinovSample& s) const;

    BahtinovSettings settings_;
    Stage stage_ = Stage::Start;
    int readings_ = 0;     // exposures that counted towards maxExposures
    double lastHfd_ = 0.0; // of the last reading's exposure, 0 when it found no star
    std::vector<BahtinovSample> samples_;
    std::optional<BahtinovLine> line_;
};

} // namespace nuvarel::focus
