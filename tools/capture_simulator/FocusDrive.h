#pragma once

#include <cstdint>

namespace nuvarel::capture_sim {

// The focuser. Position 0 is best focus; +-1 is far enough out to show each star as a ring.
//
// Left alone it drifts in a triangle wave, +1 -> -1 -> +1 over one period: a steady sweep
// spends as long near best focus as anywhere else, which a sine would rush through. A turn
// by hand stops the drift until it is resumed. Drift is counted in frames, not wall time, so
// the position of frame k is known in advance (see driftPosition).
class FocusDrive {
  public:
    static constexpr double Limit = 1.5; // how far a hand turn may go
    static constexpr double HandStep = 0.05;

    // A period of 0 seconds keeps the focuser still until a hand turns it.
    FocusDrive(double periodSeconds, int intervalMs, double start = 1.0);

    double position() const;
    bool drifting() const { return drifting_; }

    // One frame has gone by.
    void advance();
    // A hand turn: takes over from the drift.
    void turn(double delta);
    // Back to drifting from wherever the focuser stands, heading inwards first.
    void resumeDrift();

    // Where a focuser left alone since frame 0 stands at frame k.
    static double driftPosition(std::int64_t frame, double periodSeconds, int intervalMs,
                                double start = 1.0);

  private:
    double phaseStep_ = 0.0; // share of a period per frame
    double startPhase_ = 0.0;
    std::int64_t framesSinceStart_ = 0;
    bool drifting_ = true;
    double heldPosition_ = 0.0;
};

} // namespace nuvarel::capture_sim
