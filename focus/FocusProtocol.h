#pragma once

#include "focus/CurveFit.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nuvarel::focus {

// What a focus procedure hears from the camera and the focuser, and what it asks of them.
// A procedure owns no thread and no clock: whoever drives it (the command-line driver, the
// INDI client, a test) carries out each command and answers with the event it brought, and
// owns every deadline. A procedure that measures the HFD (the V-curve run) and one that reads
// a signed focus error (a Bahtinov mask) speak the same language; only the measurement grows.

enum class Device { Camera, Focuser };

// The focuser stands at `position`, the target of the last move.
struct FocuserArrived {
    int position;
};
// The focuser stopped short of (or beyond) its target, at `position`.
struct FocuserMissed {
    int position;
};
// One exposure's measurement of the star.
struct Measured {
    bool starFound = false;
    bool saturated = false;
    double hfd = 0.0;      // px
    double hfdSigma = 0.0; // px, 1-sigma; 0: not known, taken as a share of the HFD
};
// A device stopped answering (a deadline ran out, the connection dropped).
struct Fault {
    Device device;
    std::string message;
};
struct StopRequested {};

using Event = std::variant<FocuserArrived, FocuserMissed, Measured, Fault, StopRequested>;

struct MoveFocuser {
    int position;
};
struct Expose {};

struct FocusSample {
    int position;
    double hfd;
    double sigma;
};

struct Finished {
    int best;
    double hfd; // of the confirming exposure
    std::vector<FocusSample> samples;
    CurveFit fit;
};

enum class FailureKind {
    InvalidSettings,
    LostStar,
    Saturated,
    NoMinimum,
    FocuserMissed,
    CameraFault,
    FocuserFault,
    Stopped,
};

struct Failed {
    FailureKind kind;
    std::string message;
    bool returnedToStart; // false when the focuser could not be brought back
};

using Command = std::variant<MoveFocuser, Expose, Finished, Failed>;

// A focus procedure: start() gives the first command; each event answers the last one and
// gets the next, or none while the procedure waits for something still under way (an event
// that belongs to a command it has since given up on). Finished and Failed end the run.
class FocusProcedure {
  public:
    virtual ~FocusProcedure() = default;
    virtual Command start() = 0;
    virtual std::optional<Command> handle(const Event& event) = 0;
};

} // namespace nuvarel::focus
