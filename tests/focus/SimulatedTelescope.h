#pragma once

#include "SimulatedFocuser.h"

#include <cmath>
#include <numbers>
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

// A Gaussian star of half-flux diameter `hfd` whose peak is `peak` times the camera's top, as
// the camera records it: above the top its core is clipped flat, which takes light from the
// middle and swells the HFD. With I = P exp(-r^2 / 2 s^2) cut at 1, the flat top reaches
// r_s^2 = 2 s^2 ln P and the light left is 2 pi s^2 (1 + ln P); half of it lies within
// r^2 = 2 s^2 ln(2P / (1 + ln P)), or s^2 (1 + ln P) once that falls inside the flat top
// (P > e).
struct ClippedStar {
    double hfd;
    int clippedPixels;
};
inline ClippedStar clippedGaussian(double hfd, double peak) {
    if (peak <= 1.0)
        return {hfd, 0};
    const double s2 = hfd * hfd / (8.0 * std::log(2.0)); // HFD = FWHM = 2 sqrt(2 ln 2) s
    const double lnP = std::log(peak);
    const double r2 =
        peak > std::exp(1.0) ? s2 * (1.0 + lnP) : 2.0 * s2 * std::log(2.0 * peak / (1.0 + lnP));
    return {2.0 * std::sqrt(r2), int(std::lround(std::numbers::pi * 2.0 * s2 * lnP))};
}

// The telescope's HFD with its gear's play (SimulatedFocuser). Each exposure's HFD scatters
// by `noise` (a share of itself), from a fixed seed. A star `peakAtFocus` times the camera's
// top at best focus (0: never saturated) is clipped where its peak, growing as 1 / HFD^2,
// passes the top (clippedGaussian).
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
        const ClippedStar star = clippedGaussian(h, peakAtFocus * std::pow(optics_.floor / h, 2.0));
        std::normal_distribution<double> scatter(0.0, noise_ * star.hfd);
        Measured m{true, index == trouble.saturatedAt || star.clippedPixels > 0,
                   star.hfd + scatter(random_), 0.0};
        m.clippedPixels = star.clippedPixels;
        return m;
    }

    double peakAtFocus = 0.0;

  private:
    Optics optics_;
    double noise_;
    std::mt19937 random_;
};

} // namespace nuvarel::focus::test
