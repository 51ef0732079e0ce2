#include "focus/VCurveRun.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvarel::focus {

namespace {

// A star's HFD scatters by a share of itself from exposure to exposure (seeing, the ring of a
// defocused star breaking up), with a floor for the noise of a small focused star.
double sigmaOf(const Measured& m) {
    return m.hfdSigma > 0.0 ? m.hfdSigma : 0.02 * m.hfd + 0.02;
}

// The flat top's area against the half-flux disc's, pi (HFD / 2)^2.
double clippedShare(const Measured& m) {
    return m.saturated ? m.clippedPixels / (std::numbers::pi / 4.0 * m.hfd * m.hfd) : 0.0;
}

// The samples that count in the fit, or all of them for planning where to sample next: a
// swollen HFD still grows with the distance from focus, and is swollen most near it, which
// only widens the grid.
std::vector<CurveSample> curveSamples(const std::vector<FocusSample>& samples,
                                      bool countedOnly = true) {
    std::vector<CurveSample> out;
    out.reserve(samples.size());
    for (const FocusSample& s : samples)
        if (s.counted || !countedOnly)
            out.push_back({double(s.position), s.hfd, s.sigma});
    return out;
}

bool byPosition(const FocusSample& a, const FocusSample& b) {
    return a.position < b.position;
}
bool byHfd(const FocusSample& a, const FocusSample& b) {
    return a.hfd < b.hfd;
}

} // namespace

bool saturatedHfdCounts(const Measured& m) {
    return clippedShare(m) <= MaxClippedShare;
}

double saturatedHfdSigma(const Measured& m) {
    return std::hypot(sigmaOf(m), ClippedBiasPerShare * clippedShare(m) * m.hfd);
}

VCurveRun::VCurveRun(int startPosition, VCurveSettings settings)
    : FocuserRun(startPosition, {settings.backlash, settings.minPosition, settings.maxPosition}),
      settings_(settings) {}

std::optional<std::string> VCurveRun::invalidSettings() const {
    const VCurveSettings& s = settings_;
    if (s.points < 5 || s.step < 0 || s.backlash < 0 || s.maxExtensions < 0 ||
        s.minPosition >= s.maxPosition)
        return "focus settings: at least 5 points, a step and backlash of 0 or more and a "
               "focuser range are needed";
    return std::nullopt;
}

int VCurveRun::lowestSampled() const {
    return std::min_element(samples_.begin(), samples_.end(), byPosition)->position;
}

int VCurveRun::highestSampled() const {
    return std::max_element(samples_.begin(), samples_.end(), byPosition)->position;
}

const FocusSample& VCurveRun::smallestHfd() const {
    const auto counted = [](const FocusSample& s) { return s.counted; };
    if (std::none_of(samples_.begin(), samples_.end(), counted))
        return *std::min_element(samples_.begin(), samples_.end(), byHfd);
    return *std::min_element(samples_.begin(), samples_.end(),
                             [](const FocusSample& a, const FocusSample& b) {
                                 return a.counted != b.counted ? a.counted : a.hfd < b.hfd;
                             });
}

Command VCurveRun::measured(const Measured& m) {
    if (!m.starFound || !(m.hfd > 0.0) || !std::isfinite(m.hfd))
        return exposeAgainOrFail(FailureKind::LostStar, "lost the star: no star found at " +
                                                            std::to_string(position()) + ", twice");
    if (stage_ == Stage::Confirm) {
        Finished done{best_, m.hfd, samples_, *fit_};
        done.saturated = m.saturated;
        return finish(std::move(done));
    }
    const bool counts = saturatedHfdCounts(m);
    samples_.push_back(
        {position(), m.hfd, m.saturated ? saturatedHfdSigma(m) : sigmaOf(m), m.saturated, counts});
    if (samples_.size() >= 3)
        fit_ = fitFocusCurve(curveSamples(samples_));
    return afterSample();
}

Command VCurveRun::afterSample() {
    switch (stage_) {
    case Stage::Start: {
        stage_ = Stage::Probe;
        const int travel = settings_.maxPosition - settings_.minPosition;
        const int distance = std::max({2 * settings_.step, travel / 40, 1});
        // Down when there is room, else up.
        const int start = startPosition();
        probe_ =
            start - distance >= settings_.minPosition ? start - distance : clamp(start + distance);
        return approach(probe_);
    }
    case Stage::Probe: {
        stage_ = Stage::Jump;
        const FocusSample& s0 = samples_[0];
        const FocusSample& s1 = samples_[1];
        const double dx = s1.position - s0.position;
        const double dh = s1.hfd - s0.hfd;
        const double noise = 2.0 * std::hypot(s0.sigma, s1.sigma);
        double target;
        if (std::abs(dh) <= noise || dx == 0.0) {
            target = s1.position + 2.0 * dx; // on, to see the HFD change
        } else {
            const double slope = std::abs(dh / dx);
            const double toward = dx > 0 ? 1.0 : -1.0;
            target = dh < 0 ? s1.position + toward * s1.hfd / slope
                            : s0.position - toward * s0.hfd / slope;
        }
        return approach(clamp(target));
    }
    case Stage::Jump:
        return planGrid();
    case Stage::Grid:
        if (!plan_.empty()) {
            const int next = plan_.front();
            plan_.pop_front();
            return approach(next);
        }
        return evaluate();
    case Stage::Confirm:
        break;
    }
    return evaluate();
}

// The grid's centre: the vertex of the parabola through the three HFDs when it opens upward,
// else that of the hyperbola through their squares. A hyperbola's arm seen from one side is
// almost straight, so three samples of real optics mostly give a parabola that opens
// downward and the squares decide; a parabola's ever steeper arm gives squares that place the
// vertex too near, while the parabola through it is right. Three samples on one arm fix
// either loosely, so the centre is trusted no farther out than the samples span.
Command VCurveRun::planGrid() {
    stage_ = Stage::Grid;
    const auto pts = curveSamples(samples_, false);
    const auto lowest = std::min_element(samples_.begin(), samples_.end(), byHfd);
    double centre = lowest->position;
    double floor = lowest->hfd;
    double slope = 0.0;
    if (const auto v = estimateFromSquares(pts)) {
        centre = v->best;
        slope = v->slope;
        if (v->hfdAtBest > 0.0)
            floor = std::min(floor, v->hfdAtBest);
    }
    if (const ModelFit p = fitParabola(pts); p.valid)
        centre = p.curve.best;
    const double span = highestSampled() - lowestSampled();
    centre = std::clamp(centre, lowestSampled() - span, highestSampled() + span);
    if (!(slope > 0.0)) {
        // The line through the start and the probe.
        const double dx = samples_[1].position - samples_[0].position;
        slope = dx != 0.0 ? std::abs((samples_[1].hfd - samples_[0].hfd) / dx) : 0.0;
    }

    const double travel = settings_.maxPosition - settings_.minPosition;
    if (settings_.step > 0)
        spacing_ = settings_.step;
    else if (slope > 0.0)
        spacing_ = 1.5 * floor / slope;
    else
        spacing_ = std::abs(samples_[1].position - samples_[0].position) / 2.0;
    spacing_ = std::clamp(spacing_, 1.0, travel / 4.0);

    // The whole grid inside the focuser's travel, rather than piled up at its end.
    const int count = settings_.points - 3;
    const double half = std::min(spacing_ * (count - 1) / 2.0, travel / 2.0);
    centre = std::clamp(centre, settings_.minPosition + half, settings_.maxPosition - half);
    std::vector<int> grid;
    for (int j = 0; j < count; ++j)
        grid.push_back(clamp(centre + spacing_ * (j - (count - 1) / 2.0)));
    std::sort(grid.begin(), grid.end(), std::greater<int>());
    grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
    plan_.assign(grid.begin(), grid.end());
    return afterSample();
}

Command VCurveRun::evaluate() {
    const CurveFit& fit = *fit_;
    int side = 0;
    if (fit.hasMinimum) {
        const double c = fit.curve.best;
        const auto below = std::count_if(samples_.begin(), samples_.end(), [c](const auto& s) {
            return s.counted && s.position < c;
        });
        const auto above = std::count_if(samples_.begin(), samples_.end(), [c](const auto& s) {
            return s.counted && s.position >= c;
        });
        side = below < 2 ? -1 : above < 2 ? +1 : 0;
    } else if (fit.beyond != 0) {
        side = fit.beyond;
    } else {
        // No valid model: go where the smallest HFD points, if it is at an end.
        const int lowest = smallestHfd().position;
        side = lowest == lowestSampled() ? -1 : lowest == highestSampled() ? +1 : 0;
    }

    if (side != 0 && extensions_ < settings_.maxExtensions) {
        const int edge = side < 0 ? lowestSampled() : highestSampled();
        // Beyond the edge: one more sample for a vertex inside the range that has a side short
        // of samples, two for one outside; around the fitted vertex when that lies farther out.
        const int count = fit.hasMinimum ? 1 : 2;
        double first = edge + side * spacing_;
        if (fit.anyValid() && (fit.curve.best - edge) * side > spacing_)
            first = fit.curve.best - side * spacing_ / 2.0;
        std::vector<int> more;
        for (int j = 0; j < count; ++j) {
            const int p = clamp(first + side * spacing_ * j);
            if ((p - edge) * side > 0)
                more.push_back(p);
        }
        std::sort(more.begin(), more.end(), std::greater<int>());
        more.erase(std::unique(more.begin(), more.end()), more.end());
        if (!more.empty()) {
            ++extensions_;
            plan_.assign(more.begin(), more.end());
            return afterSample();
        }
    }
    if (!fit.hasMinimum) {
        std::string clipped;
        for (const FocusSample& s : samples_)
            if (!s.counted)
                clipped += (clipped.empty() ? "" : ", ") + std::to_string(s.position);
        if (!clipped.empty())
            return fail(FailureKind::Saturated,
                        "too few samples to measure: the star is saturated at " + clipped +
                            ": shorten the exposure");
        return fail(FailureKind::NoMinimum, "no minimum of the HFD inside the sampled range " +
                                                std::to_string(lowestSampled()) + ".." +
                                                std::to_string(highestSampled()) + " after " +
                                                std::to_string(extensions_) + " extension" +
                                                (extensions_ == 1 ? "" : "s"));
    }
    stage_ = Stage::Confirm;
    best_ = clamp(fit.curve.best);
    return approach(best_);
}

} // namespace nuvarel::focus
