#include "focus/BahtinovRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nuvarel::focus {

namespace {

// Readings whose difference stands less than this many of its σ out give no line.
constexpr double SlopeSigmas = 2.0;
// After the last exposure allowed, an error within this many tolerances is close enough to
// stay at: a run that ended a hair outside would otherwise send the focuser all the way back.
constexpr double LastChance = 3.0;

std::string stepsText(int position) {
    return std::to_string(position);
}

std::string pxText(double error) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f px", error);
    return text;
}

} // namespace

BahtinovRun::BahtinovRun(int startPosition, BahtinovSettings settings)
    : settings_(settings), start_(startPosition), position_(startPosition) {}

int BahtinovRun::clamp(double position) const {
    const double lo = settings_.minPosition, hi = settings_.maxPosition;
    return int(std::lround(std::clamp(position, lo, hi)));
}

double BahtinovRun::tolerance(const BahtinovSample& s) const {
    return std::max(s.uncertainty, settings_.tolerance);
}

Command BahtinovRun::start() {
    const BahtinovSettings& s = settings_;
    if (s.probe < 0 || s.backlash < 0 || s.maxExposures < 3 || !(s.tolerance > 0.0) ||
        (s.slopeSign != 1 && s.slopeSign != -1) || s.minPosition >= s.maxPosition) {
        phase_ = Phase::Failed;
        return Failed{FailureKind::InvalidSettings,
                      "focus settings: a probe and backlash of 0 or more, a tolerance above 0, "
                      "at least 3 exposures, a slope sign of +1 or -1 and a focuser range are "
                      "needed",
                      true};
    }
    if (start_ < s.minPosition || start_ > s.maxPosition) {
        phase_ = Phase::Failed;
        return Failed{FailureKind::InvalidSettings,
                      "the focuser stands at " + stepsText(start_) + ", outside its limits " +
                          stepsText(s.minPosition) + ".." + stepsText(s.maxPosition),
                      true};
    }
    stage_ = Stage::Start;
    return approach(start_);
}

// Arrives at `target` moving down, by way of target + backlash when that means moving up.
Command BahtinovRun::approach(int target) {
    legs_.clear();
    const bool arrivedDown = directionKnown_ && movingDown_ && position_ == target;
    if (target < position_) {
        legs_.push_back(target);
    } else if (!arrivedDown) {
        const int past = std::min(target + settings_.backlash, settings_.maxPosition);
        if (past != target && past != position_)
            legs_.push_back(past);
        if (target != position_ || past != target)
            legs_.push_back(target);
    }
    if (legs_.empty()) {
        phase_ = Phase::Exposing;
        retried_ = false;
        return Expose{};
    }
    phase_ = Phase::Moving;
    return MoveFocuser{legs_.front()};
}

std::optional<Command> BahtinovRun::handle(const Event& event) {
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
            else if (phase_ == Phase::Returning)
                return std::nullopt; // already on the way back
            else
                return fail(FailureKind::Stopped, "stopped by the user");
        },
        event);
}

std::optional<Command> BahtinovRun::onArrived(int position) {
    if (phase_ == Phase::Returning) {
        // An arrival elsewhere belongs to a move given up on; wait for the one back.
        if (position != start_)
            return std::nullopt;
        position_ = position;
        return failedNow(true);
    }
    if (phase_ != Phase::Moving)
        return std::nullopt;
    if (position != legs_.front())
        return onMissed(position);
    movingDown_ = position < position_;
    directionKnown_ = true;
    position_ = position;
    legs_.pop_front();
    if (!legs_.empty())
        return MoveFocuser{legs_.front()};
    phase_ = Phase::Exposing;
    retried_ = false;
    return Expose{};
}

std::optional<Command> BahtinovRun::onMissed(int position) {
    if (phase_ == Phase::Returning) {
        position_ = position;
        return failedNow(false, "; the focuser did not return to " + stepsText(start_) +
                                    " either: it stands at " + stepsText(position));
    }
    if (phase_ != Phase::Moving)
        return std::nullopt;
    const int target = legs_.front();
    position_ = position;
    directionKnown_ = false;
    legs_.clear();
    return fail(FailureKind::FocuserMissed, "the focuser did not reach " + stepsText(target) +
                                                ": it stopped at " + stepsText(position));
}

std::optional<Command> BahtinovRun::onFault(const Fault& f) {
    const std::string device = f.device == Device::Camera ? "camera" : "focuser";
    if (phase_ == Phase::Returning) {
        if (f.device == Device::Camera)
            return std::nullopt; // the camera is not needed on the way back
        return failedNow(false, "; the focuser did not return to " + stepsText(start_) +
                                    " either: " + f.message);
    }
    return fail(f.device == Device::Camera ? FailureKind::CameraFault : FailureKind::FocuserFault,
                "the " + device + " stopped answering: " + f.message);
}

std::optional<Command> BahtinovRun::onMeasured(const Measured& m) {
    if (phase_ != Phase::Exposing)
        return std::nullopt;
    ++exposures_;
    const BahtinovReading& r = m.bahtinov;
    if (!r.found || !std::isfinite(r.errorPx) || !std::isfinite(r.uncertaintyPx)) {
        if (!retried_) {
            retried_ = true;
            return Expose{};
        }
        return fail(FailureKind::LostPattern,
                    "lost the Bahtinov pattern: none found at " + stepsText(position_) + ", twice");
    }
    ++readings_;
    lastHfd_ = m.starFound ? m.hfd : 0.0;
    samples_.push_back({position_, r.errorPx, std::max(r.uncertaintyPx, 0.0)});
    return afterSample();
}

Command BahtinovRun::afterSample() {
    const BahtinovSample& last = samples_.back();
    const bool within = std::abs(last.error) <= tolerance(last);
    if (within || (stage_ == Stage::Confirm && readings_ >= settings_.maxExposures)) {
        if (!within && std::abs(last.error) > LastChance * tolerance(last))
            return fail(FailureKind::NotConverged, "the Bahtinov error is still " +
                                                       pxText(last.error) + " at " +
                                                       stepsText(last.position) + " after " +
                                                       std::to_string(readings_) + " exposures");
        phase_ = Phase::Finished;
        return Finished{last.position, lastHfd_, {}, {}, last.error};
    }
    switch (stage_) {
    case Stage::Start: {
        stage_ = Stage::Probe;
        const int travel = settings_.maxPosition - settings_.minPosition;
        const int distance = settings_.probe > 0 ? settings_.probe : std::max(travel / 20, 1);
        // Towards focus as the sign says; the other way when the travel ends first.
        const int toward = last.error * settings_.slopeSign > 0 ? -1 : +1;
        int probe = clamp(start_ + toward * distance);
        if (probe == start_)
            probe = clamp(start_ - toward * distance);
        return approach(probe);
    }
    case Stage::Probe:
        stage_ = Stage::Confirm;
        return toZero(samples_[0], samples_[1]);
    case Stage::Confirm: {
        // The earlier reading nearer to this one: the line then spans less of the way it
        // is extrapolated over.
        const auto nearer = std::min_element(samples_.begin(), samples_.end() - 1,
                                             [&](const BahtinovSample& a, const BahtinovSample& b) {
                                                 return std::abs(a.position - last.position) <
                                                        std::abs(b.position - last.position);
                                             });
        return toZero(*nearer, last);
    }
    }
    return fail(FailureKind::NoSlope, "no line through the Bahtinov error");
}

// To the zero of the line through `a` and the newer `b`. When the two differ by less than
// their noise (a confirmation close beside the reading it refines), the line already
// followed is moved to pass through `b` instead.
Command BahtinovRun::toZero(const BahtinovSample& a, const BahtinovSample& b) {
    const double dx = double(b.position) - a.position;
    const double de = b.error - a.error;
    const bool clear =
        dx != 0.0 && std::abs(de) > SlopeSigmas * std::hypot(a.uncertainty, b.uncertainty);
    if (clear) {
        line_ = BahtinovLine{de / dx, b.error - de / dx * b.position};
    } else if (line_) {
        line_->intercept = b.error - line_->slope * b.position;
    } else {
        return fail(FailureKind::NoSlope,
                    "the Bahtinov error gives no line to follow: it went from " + pxText(a.error) +
                        " at " + stepsText(a.position) + " to " + pxText(b.error) + " at " +
                        stepsText(b.position) + ", no more than its noise");
    }
    const double zero = line_->zero();
    if (!std::isfinite(zero) || zero < settings_.minPosition || zero > settings_.maxPosition)
        return fail(FailureKind::BeyondTravel,
                    "focus lies outside the focuser's range " + stepsText(settings_.minPosition) +
                        ".." + stepsText(settings_.maxPosition) +
                        ": the Bahtinov error's line meets zero at " +
                        (std::isfinite(zero) ? std::to_string(std::llround(zero)) : "infinity"));
    return approach(clamp(zero));
}

Command BahtinovRun::fail(FailureKind kind, std::string message) {
    failure_ = kind;
    failureMessage_ = std::move(message);
    const bool moving = phase_ == Phase::Moving;
    legs_.clear();
    phase_ = Phase::Returning;
    if (!moving && position_ == start_)
        return failedNow(true);
    return MoveFocuser{start_};
}

Command BahtinovRun::failedNow(bool returned, const std::string& extra) {
    phase_ = Phase::Failed;
    return Failed{failure_, failureMessage_ + extra, returned};
}

} // namespace nuvarel::focus
