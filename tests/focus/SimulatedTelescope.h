#pragma once

#include "focus/FocusDriver.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace nuvarel::focus::test {

// The star's HFD against the focuser's optical position: a hyperbola with asymptotes that
// grow by `growth` px per step, or a parabola that reaches the same size `reach` steps out.
struct Optics {
    CurveModel model = CurveModel::Hyperbola;
    double best = 40000.0;
    double floor = 2.5;     // HFD at best focus, px
    double growth = 0.001;  // px per step far from focus (hyperbola)
    double reach = 15000.0; // the parabola is floor + growth * reach at this distance

    double hfd(double position) const {
        const double d = position - best;
        if (model == CurveModel::Parabola)
            return floor + growth * reach * (d / reach) * (d / reach);
        const double b = floor / growth;
        return floor * std::sqrt(1.0 + (d / b) * (d / b));
    }
};

// A telescope with a camera and a focuser, answering one call at a time. The focuser's gear
// has `backlash` steps of play: the drawtube (the optical position) stays within
// [reported - backlash, reported], pushed along only by the side the motor turns towards.
// Each exposure's HFD scatters by `noise` (a share of itself), from a fixed seed.
class SimulatedTelescope : public FocusHardware {
  public:
    struct Trouble {
        int lostStarAt = -1;   // this exposure finds no star
        int lostStarFrom = -1; // exposures from this index on find no star
        int saturatedAt = -1;  // this exposure shows a saturated star
        int misreadAt = -1;    // this exposure's HFD comes out `misreadBy` times too large
        double misreadBy = 1.0;
        int cameraFaultAt = -1;   // this exposure throws
        int focuserMissAt = -1;   // this move stops 50 steps short
        int focuserFaultAt = -1;  // this move throws
        int focuserDeadFrom = -1; // this move and every later one throw
        bool slipping = false;    // the motor turns, the drawtube stays
    };

    SimulatedTelescope(Optics optics, int start, int backlash = 0, unsigned seed = 1,
                       double noise = 0.015)
        : optics_(optics), reported_(start), optical_(start), backlash_(backlash), noise_(noise),
          random_(seed) {}

    Trouble trouble;
    int minPosition = 0;
    int maxPosition = 100000;
    // Called before every move and exposure, with the number of calls so far.
    std::function<void(int)> beforeCall;
    int outOfRange = 0;       // moves asked for beyond the limits
    std::vector<double> lags; // reported - optical position at each exposure

    int focuserPosition() override { return reported_; }

    int moveFocuser(int position, std::chrono::milliseconds) override {
        call();
        const int move = moves_++;
        if (move == trouble.focuserFaultAt ||
            (trouble.focuserDeadFrom >= 0 && move >= trouble.focuserDeadFrom))
            throw HardwareFault(Device::Focuser, "no answer from the simulated focuser");
        if (position < minPosition || position > maxPosition)
            ++outOfRange;
        int target = std::clamp(position, minPosition, maxPosition);
        if (move == trouble.focuserMissAt)
            target += target > reported_ ? -50 : 50;
        reported_ = target;
        if (trouble.slipping)
            return reported_;
        optical_ = std::clamp(optical_, double(reported_ - backlash_), double(reported_));
        return reported_;
    }

    Measured expose(std::chrono::milliseconds) override {
        call();
        const int index = exposures_++;
        if (index == trouble.cameraFaultAt)
            throw HardwareFault(Device::Camera, "no image from the simulated camera");
        // Where the drawtube stood against where the focuser said, at each exposure.
        lags.push_back(reported_ - optical_);
        if (index == trouble.lostStarAt ||
            (trouble.lostStarFrom >= 0 && index >= trouble.lostStarFrom))
            return Measured{false, false, 0.0, 0.0};
        const double h =
            optics_.hfd(optical_) * (index == trouble.misreadAt ? trouble.misreadBy : 1.0);
        std::normal_distribution<double> scatter(0.0, noise_ * h);
        return Measured{true, index == trouble.saturatedAt, h + scatter(random_), 0.0};
    }

    int reported() const { return reported_; }
    double optical() const { return optical_; }
    int exposures() const { return exposures_; }
    int moves() const { return moves_; }

  private:
    void call() {
        if (beforeCall)
            beforeCall(moves_ + exposures_);
    }

    Optics optics_;
    int reported_;
    double optical_;
    int backlash_;
    double noise_;
    std::mt19937 random_;
    int exposures_ = 0;
    int moves_ = 0;
};

} // namespace nuvarel::focus::test
