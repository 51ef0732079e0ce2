#pragma once

#include "SimulatedFocuser.h"

#include <cmath>
#include <optional>
#include <random>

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

// The telescope's HFD with its gear's play (SimulatedFocuser). Each exposure's HFD scatters
// by `noise` (a share of itself), from a fixed seed.
struct StarTrouble : DeviceTrouble {
    int lostStarAt = -1;   // this exposure finds no star
    int lostStarFrom = -1; // exposures from this index on find no star
    int saturatedAt = -1;  // this exposure shows a saturated star
    int misreadAt = -1;    // this exposure's HFD comes out `misreadBy` times too large
    double misreadBy = 1.0;
};

class SimulatedTelescope : public SimulatedFocuser<StarTrouble> {
  public:
    using Trouble = StarTrouble;

    SimulatedTelescope(Optics optics, int start, int backlash = 0, unsigned seed = 1,
                       double noise = 0.015)
        : SimulatedFocuser(start, backlash), optics_(optics), noise_(noise), random_(seed) {}

    Measured expose(std::chrono::milliseconds) override {
        const int index = beginExposure();
        if (index == trouble.lostStarAt ||
            (trouble.lostStarFrom >= 0 && index >= trouble.lostStarFrom))
            return Measured{false, false, 0.0, 0.0};
        const double h =
            optics_.hfd(optical()) * (index == trouble.misreadAt ? trouble.misreadBy : 1.0);
        std::normal_distribution<double> scatter(0.0, noise_ * h);
        return Measured{true, index == trouble.saturatedAt, h + scatter(random_), 0.0};
    }

  private:
    Optics optics_;
    double noise_;
    std::mt19937 random_;
};

} // namespace nuvarel::focus::test
