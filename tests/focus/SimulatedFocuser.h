#pragma once

#include "focus/FocusDriver.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace nuvarel::focus::test {

// What goes wrong with a simulated telescope's devices, by the index of the move or exposure.
struct DeviceTrouble {
    int cameraFaultAt = -1;   // this exposure throws
    int focuserMissAt = -1;   // this move stops 50 steps short
    int focuserFaultAt = -1;  // this move throws
    int focuserDeadFrom = -1; // this move and every later one throw
    bool slipping = false;    // the motor turns, the drawtube stays
};

// The focuser both simulated telescopes share, answering one call at a time. Its gear has
// `backlash` steps of play: the drawtube (the optical position) stays within
// [reported - backlash, reported], pushed along only by the side the motor turns towards.
// `Trouble` is DeviceTrouble with what goes wrong in the telescope's own images.
template <class Trouble> class SimulatedFocuser : public FocusHardware {
  public:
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
        if (!trouble.slipping)
            optical_ = std::clamp(optical_, double(reported_ - backlash_), double(reported_));
        return reported_;
    }

    int reported() const { return reported_; }
    double optical() const { return optical_; }
    int exposures() const { return exposures_; }
    int moves() const { return moves_; }

  protected:
    SimulatedFocuser(int start, int backlash)
        : reported_(start), optical_(start), backlash_(backlash) {}

    // The start of every exposure: counts it, fails the camera where the trouble says so and
    // notes where the drawtube stood against where the focuser said. Returns its index.
    int beginExposure() {
        call();
        const int index = exposures_++;
        if (index == trouble.cameraFaultAt)
            throw HardwareFault(Device::Camera, "no image from the simulated camera");
        lags.push_back(reported_ - optical_);
        return index;
    }

  private:
    void call() {
        if (beforeCall)
            beforeCall(moves_ + exposures_);
    }

    int reported_;
    double optical_;
    int backlash_;
    int exposures_ = 0;
    int moves_ = 0;
};

} // namespace nuvarel::focus::test
