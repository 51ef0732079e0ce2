#pragma once

#include "focus/FocusProtocol.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace nuvarel::focus {

// A camera and a focuser that answer one call at a time, for the command line: the INDI
// client implements it, and so does a test's simulated telescope. Each call blocks until it
// is done or its deadline runs out; a device that does not answer by then throws
// HardwareFault.
class FocusHardware {
  public:
    virtual ~FocusHardware() = default;
    virtual int focuserPosition() = 0;
    // Moves to `position` and waits until the focuser stands still; returns where it stands.
    virtual int moveFocuser(int position, std::chrono::milliseconds deadline) = 0;
    // Takes one exposure and measures the star in it.
    virtual Measured expose(std::chrono::milliseconds deadline) = 0;
};

class HardwareFault : public std::runtime_error {
  public:
    HardwareFault(Device device, const std::string& message)
        : std::runtime_error(message), device_(device) {}
    Device device() const { return device_; }

  private:
    Device device_;
};

struct DriverDeadlines {
    std::chrono::milliseconds move{std::chrono::seconds(120)};
    std::chrono::milliseconds exposure{std::chrono::seconds(120)};
};

using FocusOutcome = std::variant<Finished, Failed>;

// Carries out a focus procedure's commands on the hardware until it finishes or fails,
// telling `report` one line per exposure ("position 41200  HFD 7.31", "position 41200  HFD
// 3.90  saturated" when the camera clipped the star, or "position 41200  no star") and a last
// line ("best focus 30050  HFD 2.52", or "focus failed: " and the reason).
// A procedure that goes by a Bahtinov mask's error has it reported instead, signed, in px:
// "position 41200  Bahtinov -3.27" ("no pattern"), "best focus 30050  Bahtinov +0.04".
// `stop`, when given, is looked at between calls; setting it (from a signal handler, say)
// stops the run, which still brings the focuser back to its start.
FocusOutcome runFocus(FocusHardware& hardware, FocusProcedure& procedure,
                      const std::function<void(std::string_view)>& report,
                      const DriverDeadlines& deadlines = {},
                      const std::atomic<bool>* stop = nullptr);

} // namespace nuvarel::focus
