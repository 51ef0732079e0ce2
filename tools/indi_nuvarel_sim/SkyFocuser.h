#pragma once

#include <algorithm>
#include <cstdint>

namespace nuvarel::indi_sim {

// The simulated focuser's travel and the optics behind it.
//
// Backlash is play between the drive and the draw tube, a dead band of `backlash` steps:
// the sky's focus position always lies in [position - backlash, position]. Moving out
// (up) drags its lower edge along, moving in (down) its upper one, so after a reversal the
// sky stands still until the drive has travelled `backlash` steps. Moving in, the sky sits
// exactly at the reported position, as a focuser that takes up its play inward expects.
class SkyFocuser {
  public:
    static constexpr double StepsPerFocusUnit = 20000.0; // steps out for the full defocus ring

    explicit SkyFocuser(std::uint32_t position = 50000) : position_(position), sky_(position) {}

    std::uint32_t position() const { return position_; }
    double skyPosition() const { return sky_; }

    void moveTo(std::uint32_t position) {
        position_ = position;
        clampToBand();
    }
    void setBacklash(double steps) {
        backlash_ = std::max(0.0, steps);
        clampToBand();
    }
    // The star field's focus: 0 at best focus, +-1 the full ring.
    double focus(double bestPosition) const { return (sky_ - bestPosition) / StepsPerFocusUnit; }

  private:
    void clampToBand() {
        sky_ = std::clamp(sky_, static_cast<double>(position_) - backlash_,
                          static_cast<double>(position_));
    }

    std::uint32_t position_;
    double sky_;
    double backlash_ = 0.0;
};

} // namespace nuvarel::indi_sim
