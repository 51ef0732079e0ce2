#include "focus/FocuserRun.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace nuvarel::focus {

FocuserRun::FocuserRun(int startPosition, Travel travel)
    : travel_(travel), start_(startPosition), position_(startPosition) {}

int FocuserRun::clamp(double position) const {
    const double lo = travel_.minPosition, hi = travel_.maxPosition;
    return int(std::lround(std::clamp(position, lo, hi)));
}

Command FocuserRun::start() {
    if (std::optional<std::string> why = invalidSettings()) {
        phase_ = Phase::Failed;
        return Failed{FailureKind::InvalidSettings, std::move(*why), true};
    }
    if (start_ < travel_.minPosition || start_ > travel_.maxPosition) {
        phase_ = Phase::Failed;
        return Failed{FailureKind::InvalidSettings,
                      "the focuser stands at " + std::to_string(start_) + ", outside its limits " +
                          std::to_string(travel_.minPosition) + ".." +
                          std::to_string(travel_.maxPosition),
                      true};
    }
    return approach(start_);
}

// By way of target + backlash when reaching `target` means moving up, or when where the
// focuser stands is not known.
void FocuserRun::planLegs(int target, bool positionKnown) {
    legs_.clear();
    const bool arrivedDown = directionKnown_ && movingDown_ && position_ == target;
    if (positionKnown && target < position_) {
        legs_.push_back(target);
    } else if (!positionKnown || !arrivedDown) {
        const int past = std::min(target + travel_.backlash, travel_.maxPosition);
        if (past != target && (!positionKnown || past != position_))
            legs_.push_back(past);
        if (!positionKnown || target != position_ || past != target)
            legs_.push_back(target);
    }
}

Command FocuserRun::approach(int target) {
    planLegs(target, true);
    if (legs_.empty())
        return expose();
    phase_ = Phase::Moving;
    return MoveFocuser{legs_.front()};
}

Command FocuserRun::expose() {
    phase_ = Phase::Exposing;
    retried_ = false;
    return Expose{};
}

Command FocuserRun::exposeAgainOrFail(FailureKind kind, std::string message) {
    if (retried_)
        return fail(kind, std::move(message));
    retried_ = true;
    return Expose{};
}

std::optional<Command> FocuserRun::handle(const Event& event) {
    if (phase_ == Phase::Finished || phase_ == Phase::Failed || phase_ == Phase::Idle)
        return std::nullopt;
    return std::visit(
        [this](const auto& e) -> std::optional<Command> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, FocuserArrived>)
                return onArrived(e.position);
            else if constexpr (std::is_same_v<E, FocuserMissed>)
                return onMissed(e.position);
            else if constexpr (std::is_same_v<E, Measured>)
                return onMeasured(e);
            else if constexpr (std::is_same_v<E, Fault>)
                return onFault(e);
            else
                return onStop(e);
        },
        event);
}

std::optional<Command> FocuserRun::onArrived(int position) {
    if (phase_ != Phase::Moving && phase_ != Phase::Returning)
        return std::nullopt;
    // On the way back, an arrival elsewhere belongs to a move given up on; wait for ours.
    if (phase_ == Phase::Returning && (legs_.empty() || position != legs_.front()))
        return std::nullopt;
    if (position != legs_.front())
        return onMissed(position);
    movingDown_ = position < position_;
    directionKnown_ = true;
    position_ = position;
    positionKnown_ = true;
    legs_.pop_front();
    if (!legs_.empty())
        return MoveFocuser{legs_.front()};
    if (phase_ == Phase::Returning)
        return failedNow(true);
    return expose();
}

std::optional<Command> FocuserRun::onStop(const StopRequested& stop) {
    if (phase_ == Phase::Returning)
        return std::nullopt; // already on the way back
    if (stop.standsAt && phase_ == Phase::Moving && !legs_.empty()) {
        // The move was cut short: the focuser stands between where it was and the target.
        if (*stop.standsAt != position_) {
            movingDown_ = legs_.front() < position_;
            directionKnown_ = true;
        }
        position_ = *stop.standsAt;
        positionKnown_ = true;
        legs_.clear();
    }
    return fail(FailureKind::Stopped, "stopped by the user");
}

std::optional<Command> FocuserRun::onMissed(int position) {
    if (phase_ == Phase::Returning) {
        position_ = position;
        positionKnown_ = true;
        return failedNow(false, "; the focuser did not return to " + std::to_string(start_) +
                                    " either: it stands at " + std::to_string(position));
    }
    if (phase_ != Phase::Moving)
        return std::nullopt;
    const int target = legs_.front();
    position_ = position;
    positionKnown_ = true;
    directionKnown_ = false;
    legs_.clear();
    return fail(FailureKind::FocuserMissed, "the focuser did not reach " + std::to_string(target) +
                                                ": it stopped at " + std::to_string(position));
}

std::optional<Command> FocuserRun::onFault(const Fault& f) {
    const std::string device = f.device == Device::Camera ? "camera" : "focuser";
    if (phase_ == Phase::Returning) {
        if (f.device == Device::Camera)
            return std::nullopt; // the camera is not needed on the way back
        return failedNow(false, "; the focuser did not return to " + std::to_string(start_) +
                                    " either: " + f.message);
    }
    return fail(f.device == Device::Camera ? FailureKind::CameraFault : FailureKind::FocuserFault,
                "the " + device + " stopped answering: " + f.message);
}

std::optional<Command> FocuserRun::onMeasured(const Measured& m) {
    if (phase_ != Phase::Exposing)
        return std::nullopt;
    ++exposures_;
    return measured(m);
}

// The way back takes up the play as every approach does: a focuser that went below the start
// (or stopped who knows where) comes back down from start + backlash, so the draw tube stands
// where it stood when the run began.
Command FocuserRun::fail(FailureKind kind, std::string message) {
    failure_ = kind;
    failureMessage_ = std::move(message);
    // A move still under way when the run fails leaves the focuser anywhere along it.
    if (phase_ == Phase::Moving && !legs_.empty())
        positionKnown_ = false;
    phase_ = Phase::Returning;
    planLegs(start_, positionKnown_);
    if (legs_.empty())
        return failedNow(true);
    return MoveFocuser{legs_.front()};
}

Command FocuserRun::finish(Finished result) {
    phase_ = Phase::Finished;
    return result;
}

Command FocuserRun::failedNow(bool returned, const std::string& extra) {
    phase_ = Phase::Failed;
    return Failed{failure_, failureMessage_ + extra, returned};
}

} // namespace nuvarel::focus
