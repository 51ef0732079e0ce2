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
// A Bahtinov mask's pattern about the star (analysis/bahtinov/Bahtinov.h): its signed focus
// error, which is linear in the focuser's position and zero at focus.
struct BahtinovReading {
    bool found = false;
    double errorPx = 0.0;
    double uncertaintyPx = 0.0; // 1-sigma
};

// One exposure's measurement of the star.
struct Measured {
    bool starFound = false;
    bool saturated = false;
    double hfd = 0.0;      // px
    double hfdSigma = 0.0; // px, 1-sigma; 0: not known, taken as a share of the HFD
    // Not found when the camera did not look for a pattern.
    BahtinovReading bahtinov = {};
    // With `saturated`: the star's pixels at the camera's top, the flat top that swells its HFD.
    int clippedPixels = 0;
};
// A device stopped answering (a deadline ran out, the connection dropped).
struct Fault {
    Device device;
    std::string message;
};
// The user's stop. A driver that stopped a move under way for it waits until the focuser stands
// and says where (`standsAt`), so the way back starts from there.
struct StopRequested {
    std::optional<int> standsAt = std::nullopt;
};

using Event = std::variant<FocuserArrived, FocuserMissed, Measured, Fault, StopRequested>;

struct MoveFocuser {
    int position;
};
struct Expose {};

struct FocusSample {
    int position;
    double hfd;
    double sigma;
    bool saturated = false; // the camera clipped the star's core
    bool counted = true;    // false: its flat top too large for the HFD to count in the fit
};

struct Finished {
    int best;
    double hfd; // of the confirming exposure
    std::vector<FocusSample> samples;
    CurveFit fit;
    // A run on a Bahtinov mask's error: the confirming exposure's, px. Such a run fills in
    // neither samples nor fit (see BahtinovRun's own).
    std::optional<double> bahtinovError = std::nullopt;
    bool saturated = false; // the confirming exposure's star
};

enum class FailureKind {
    InvalidSettings,
    LostStar,
    Saturated,
    NoMinimum,
    LostPattern,  // no Bahtinov pattern, twice
    NoSlope,      // the Bahtinov error gives no line to follow to its zero
    NotConverged, // the Bahtinov error still far from zero after the exposures allowed
    BeyondTravel, // the Bahtinov error's zero lies outside the focuser's range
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

// What a procedure goes by: the star's HFD, or a Bahtinov mask's error.
enum class FocusMeasure { Hfd, Bahtinov };

// A focus procedure: start() gives the first command; each event answers the last one and
// gets the next, or none while the procedure waits for something still under way (an event
// that belongs to a command it has since given up on). Finished and Failed end the run.
class FocusProcedure {
  public:
    virtual ~FocusProcedure() = default;
    virtual Command start() = 0;
    virtual std::optional<Command> handle(const Event& event) = 0;
    // What the procedure goes by, for whoever reports its exposures.
    virtual FocusMeasure measure() const { return FocusMeasure::Hfd; }
    // Already on its way back to the start: a stop changes nothing now, and the move under way
    // is the way back, not one to cut short.
    virtual bool returning() const { return false; }
};

} // namespace nuvarel::focus
