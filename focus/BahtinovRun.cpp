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
    : FocuserRun(startPosition, {settings.backlash, settings.minPosition, settings.maxPosition}),
      settings_(settings) {}

double BahtinovRun::tolerance(const BahtinovSample& s) const {
    return std::max(s.uncertainty, settings_.tolerance);
}

std::optional<std::string> BahtinovRun::invalidSettings() const {
    const BahtinovSettings& s = settings_;
    if (s.probe < 0 || s.backlash < 0 || s.maxExposures < 3 || !(s.tolerance > 0.0) ||
        (s.slopeSign != 1 && s.slopeSign != -1) || s.minPosition >= s.maxPosition)
        return "focus settings: a probe and backlash of 0 or more, a tolerance above 0, at "
               "least 3 exposures, a slope sign of +1 or -1 and a focuser range are needed";
    return std::nullopt;
}

Command BahtinovRun::measured(const Measured& m) {
    const BahtinovReading& r = m.bahtinov;
    if (!r.found || !std::isfinite(r.errorPx) || !std::isfinite(r.uncertaintyPx))
        return exposeAgainOrFail(FailureKind::LostPattern,
                                 "lost the Bahtinov pattern: none found at " +
                                     stepsText(position()) + ", twice");
    ++readings_;
    lastHfd_ = m.starFound ? m.hfd : 0.0;
    samples_.push_back({position(), r.errorPx, std::max(r.uncertaintyPx, 0.0)});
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
        return finish(Finished{last.position, lastHfd_, {}, {}, last.error});
    }
    switch (stage_) {
    case Stage::Start: {
        stage_ = Stage::Probe;
        const int travel = settings_.maxPosition - settings_.minPosition;
        const int distance = settings_.probe > 0 ? settings_.probe : std::max(travel / 20, 1);
        // Towards focus as the sign says; the other way when the travel ends first.
        const int toward = last.error * settings_.slopeSign > 0 ? -1 : +1;
        const int start = startPosition();
        int probe = clamp(start + toward * distance);
        if (probe == start)
            probe = clamp(start - toward * distance);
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

} // namespace nuvarel::focus
