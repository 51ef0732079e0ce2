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

// A camera and a focuser that answer one call at a time: a test's simulated telescope, which
// drives a procedure through all its paths in a moment. (Real devices are driven by events,
// through indi/RunDriver.h.) Each call blocks until it is done or its deadline runs out; a
// device that does not answer by then throws HardwareFault.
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

// What a run says of each exposure: "position 41200  HFD 7.31" (or "no star"); through a
// Bahtinov mask the signed error in px, "position 41200  Bahtinov -3.27" (or "no pattern").
std::string exposureLine(int position, const Measured& m, FocusMeasure measure);
// What a run says last: "best focus 30050  HFD 2.52" ("  Bahtinov +0.04"), or
// "focus failed: " and the reason.
std::string outcomeLine(const FocusOutcome& outcome);

// Carries out a focus procedure's commands on the hardware until it finishes or fails,
// telling `report` one line per exposure (exposureLine) and a last line (outcomeLine).
// `stop`, when given, is looked at between calls; setting it (from a signal handler, say)
// stops the run, which still brings the focuser back to its start.
FocusOutcome runFocus(FocusHardware& hardware, FocusProcedure& procedure,
                      const std::function<void(std::string_view)>& report,
                      const DriverDeadlines& deadlines = {},
                      const std::atomic<bool>* stop = nullptr);

} // namespace nuvarel::focus
