#include "capture_simulator/FocusDrive.h"

#include <algorithm>
#include <cmath>

namespace nuvarel::capture_sim {
namespace {

// +1 at phase 0, -1 at phase 1/2, +1 again at phase 1.
double triangle(double phase) {
    phase -= std::floor(phase);
    return phase < 0.5 ? 1.0 - 4.0 * phase : 4.0 * phase - 3.0;
}

// The phase on the inward (falling) half of the triangle where it passes `position`.
double inwardPhase(double position) {
    return (1.0 - std::clamp(position, -1.0, 1.0)) / 4.0;
}

double stepFor(double periodSeconds, int intervalMs) {
    return periodSeconds > 0.0 ? intervalMs / (periodSeconds * 1000.0) : 0.0;
}

} // namespace

FocusDrive::FocusDrive(double periodSeconds, int intervalMs, double start)
    : phaseStep_(stepFor(periodSeconds, intervalMs)), heldPosition_(start) {
    // A still focuser beyond the drift's reach would be pulled in by it; start held there.
    drifting_ = phaseStep_ > 0.0 && std::abs(start) <= 1.0;
    startPhase_ = inwardPhase(start);
}

double FocusDrive::position() const {
    if (!drifting_) {
        return heldPosition_;
    }
    return triangle(startPhase_ + static_cast<double>(framesSinceStart_) * phaseStep_);
}

void FocusDrive::advance() {
    if (drifting_) {
        ++framesSinceStart_;
    }
}

void FocusDrive::turn(double delta) {
    heldPosition_ = std::clamp(position() + delta, -Limit, Limit);
    drifting_ = false;
}

void FocusDrive::resumeDrift() {
    if (phaseStep_ <= 0.0) {
        return;
    }
    startPhase_ = inwardPhase(position());
    framesSinceStart_ = 0;
    drifting_ = true;
}

double FocusDrive::driftPosition(std::int64_t frame, double periodSeconds, int intervalMs,
                                 double start) {
    FocusDrive drive(periodSeconds, intervalMs, start);
    if (!drive.drifting_) {
        return drive.position();
    }
    drive.framesSinceStart_ = frame;
    return drive.position();
}

} // namespace nuvarel::capture_sim
