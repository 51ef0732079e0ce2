#pragma once

#include "focus/FocusProtocol.h"

#include <deque>
#include <optional>
#include <string>

namespace nuvarel::focus {

// What every automatic focus run does with the focuser, whatever it measures: the start
// position checked against the focuser's limits, every exposure approached moving down (a
// move up first goes `backlash` steps past its target and comes back, and so does the move
// to the start, since the focuser's last direction is unknown), the events sorted by what
// the run waits for, and any failure or stop reported only after the focuser is back where
// the run began, approached the same way, so the draw tube stands where it stood too. When the
// focuser is what failed, the way back is tried once: another miss or fault on the way reports at
// once, and the caller's deadlines keep it from waiting.
//
// A run adds its own settings check, what it makes of each measurement and where it goes
// next, through approach(), fail() and finish().
class FocuserRun : public FocusProcedure {
  public:
    enum class Phase { Idle, Moving, Exposing, Returning, Finished, Failed };

    Command start() final;
    std::optional<Command> handle(const Event& event) final;

    Phase phase() const { return phase_; }
    bool returning() const final { return phase_ == Phase::Returning; }
    // Exposures taken, retries included.
    int exposures() const { return exposures_; }

  protected:
    struct Travel {
        int backlash;
        int minPosition;
        int maxPosition;
    };

    FocuserRun(int startPosition, Travel travel);

    // What is wrong with the run's own settings, if anything; checked before anything moves.
    virtual std::optional<std::string> invalidSettings() const = 0;
    // An exposure's measurement, taken where position() says.
    virtual Command measured(const Measured& m) = 0;

    // Arrives at `target` moving down, then exposes.
    Command approach(int target);
    // The same exposure once more after the first that showed nothing, else fails.
    Command exposeAgainOrFail(FailureKind kind, std::string message);
    // Back to the start, then Failed with `message`.
    Command fail(FailureKind kind, std::string message);
    Command finish(Finished result);

    int clamp(double position) const;
    int startPosition() const { return start_; }
    // Where the focuser stands, or last stood.
    int position() const { return position_; }

  private:
    // The moves to `target` ending in a move down: legs_.
    void planLegs(int target, bool positionKnown);
    Command expose();
    Command failedNow(bool returned, const std::string& extra = {});

    std::optional<Command> onArrived(int position);
    std::optional<Command> onMissed(int position);
    std::optional<Command> onMeasured(const Measured& m);
    std::optional<Command> onFault(const Fault& f);
    std::optional<Command> onStop(const StopRequested& stop);

    Travel travel_;
    int start_;
    int position_;
    bool movingDown_ = false; // the direction of the last move that arrived
    bool directionKnown_ = false;
    bool positionKnown_ = true; // false after a failure cut a move short
    Phase phase_ = Phase::Idle;
    std::deque<int> legs_; // the moves left of the current approach
    bool retried_ = false;
    int exposures_ = 0;
    FailureKind failure_ = FailureKind::Stopped;
    std::string failureMessage_;
};

} // namespace nuvarel::focus
