// The maths, its sources and the conventions are set out in Bahtinov.h.

#include "analysis/bahtinov/Bahtinov.h"

#include "analysis/bahtinov/LineRadon.h"
#include "analysis/bahtinov/SpikeFit.h"
#include "analysis/bahtinov/StarSurroundings.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace nuvarel {
namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Degree = Pi / 180.0;

// Bright spikes: only pixels this many σ above the round profile vote in the Radon
// transform, which keeps the sums short and free of the noise.
constexpr double VoteSigma = 3.0;
// Faint spikes stand less than the noise above the sky in each pixel and show only summed
// along their length: every pixel votes, its residual cut to ±VoteClip σ so that a hot
// pixel or what is left of a neighbour counts no more than a little noise.
constexpr double VoteClip = 3.0;
constexpr int AngleSteps = 360; // 0.5° bins
constexpr int Candidates = 12;
constexpr double MinSeparation = 2.0 * Degree;
// A spike is a whole line through the star: it must show on both sides of it, away from
// the core, each side at least this many σ, the fainter at least this share of the other.
constexpr double SideSnr = 4.0;
// Summed over every pixel a line's sides show with less noise of their own than the
// Radon peaks' few pixels, so faint spikes need less of each side.
constexpr double FaintSideSnr = 3.0;
constexpr double SideBalance = 0.1;
constexpr double SideBand = 1.5;  // px either side of the line
constexpr double TakenBand = 2.0; // px either side of a stronger line
// The outer pair's angle, and the middle spike's distance from either outer one.
constexpr double MinOuterAngle = 6.0 * Degree;
constexpr double MaxOuterAngle = 80.0 * Degree;
constexpr double MinMiddleGap = 2.0 * Degree;
// A fitted spike's amplitude must stand this far above its own uncertainty.
constexpr double MinSpikeSnr = 5.0;
constexpr double FullSpikeSnr = 40.0;
constexpr double StartWidth = 1.0; // px
constexpr double MinFitBand = 5.0; // px either side of each line
constexpr double MaxWidth = 10.0;  // px
// The outer spikes must cross on the star's core, or within this much of its edge.
constexpr double CrossingMargin = 3.0; // px
// The faint search runs only where wedges of this many degrees about the star, at least
// two of them, stand this many σ out (directionsStandOut).
constexpr double GateWedge = 1.0;
constexpr double GateSnr = 3.0;
// px: the noise's correlation is summed over lags up to this far.
constexpr int GrainReach = 2;

// Three line directions in counter-clockwise order with the middle one in the middle:
// the outer pair is the two that bound the largest gap between directions.
struct Arrangement {
    std::array<int, 3> order{}; // first outer, middle, second outer
    double outerAngle = 0.0;
    double smallerGap = 0.0; // the middle spike's distance from the nearer outer one
};

Arrangement arrange(const std::array<double, 3>& angles) {
    std::array<int, 3> idx{0, 1, 2};
    std::sort(idx.begin(), idx.end(), [&](int a, int b) { return angles[a] < angles[b]; });
    const double a0 = angles[idx[0]], a1 = angles[idx[1]], a2 = angles[idx[2]];
    const std::array<double, 3> gaps{a1 - a0, a2 - a1, Pi - (a2 - a0)};
    // The largest gap follows the second outer spike, counter-clockwise.
    const int largest = int(std::max_element(gaps.begin(), gaps.end()) - gaps.begin());
    Arrangement out;
    for (int k = 0; k < 3; ++k)
        out.order[k] = idx[(largest + 1 + k) % 3];
    out.outerAngle = Pi - gaps[largest];
    out.smallerGap = std::min(gaps[(largest + 1) % 3], gaps[(largest + 2) % 3]);
    return out;
}

// A mask's outer gratings lie symmetric about its middle one, so the middle spike halves
// the outer pair's angle; in the middle half of it leaves room for a turned or skewed
// picture, and none for a stray line that hugs one outer spike.
bool goodArrangement(const Arrangement& a) {
    return a.outerAngle >= MinOuterAngle && a.outerAngle <= MaxOuterAngle &&
           a.smallerGap >= std::max(MinMiddleGap, a.outerAngle / 4.0);
}

struct Line {
    double angle;
    double offset;
};

// The outer spikes' crossing, and the middle spike's signed distance from it along the
// middle spike's normal turned to the reference side.
struct Geometry {
    double u = 0.0, v = 0.0;
    double error = 0.0;
};

// Lines given as (θ, p) of the first outer, the middle and the second outer spike.
Geometry geometry(const std::array<double, 6>& lines, double reference) {
    const double s1 = std::sin(lines[0]), c1 = std::cos(lines[0]);
    const double s2 = std::sin(lines[4]), c2 = std::cos(lines[4]);
    const double det = std::sin(lines[4] - lines[0]);
    Geometry g;
    g.u = (c2 * lines[1] - c1 * lines[5]) / det;
    g.v = (s2 * lines[1] - s1 * lines[5]) / det;
    const double nu = -std::sin(lines[2]), nv = std::cos(lines[2]);
    const double side = nu * std::cos(reference) + nv * std::sin(reference) >= 0.0 ? 1.0 : -1.0;
    g.error = side * (lines[3] - (nu * g.u + nv * g.v));
    return g;
}

// How clearly a line shows on each side of the star, beyond the crowded middle.
struct Sides {
    double snr[2] = {0.0, 0.0};
    double mean = 0.0; // residual level on the line, both sides
};

// How the spikes are looked for: which pixels vote, and from where.
struct Search {
    bool everyPixel = false; // faint spikes: all pixels vote, cut to ±VoteClip σ
    double inner = 0.0;      // px: beyond the crowded middle, where the spikes start to part
    double grain = 1.0;      // the noise's grain about the star (noiseGrain)
};

// How much more a sum over an area scatters than white noise would make it: the sum of the
// noise's correlation over neighbouring lags, ρ(dx, dy) for |dx|, |dy| <= GrainReach,
// taken from the residuals away from the spikes (from
// all of them while the spikes are still looked for: their few pixels, cut to ±3 σ, add
// little). The fit's covariance assumes every pixel's
// noise its own; a colour camera's interpolation and a video codec share it between
// neighbours, and a line's position, a sum along it, then scatters this many times more in
// variance (for a Jacobian that barely changes over the lags: the variance of Σ a_i n_i is
// σ² Σ_ij a_i a_j ρ(i - j) ≈ σ² Σ a_i² · Σ_k ρ(k)). White noise gives 1.
double noiseGrain(const StarSurroundings& star, const std::vector<SpikeLine>& lines, double band) {
    const int x0 = int(std::floor(star.centreX - star.radius)) - 1;
    const int y0 = int(std::floor(star.centreY - star.radius)) - 1;
    const int side = 2 * int(std::ceil(star.radius)) + 4;
    std::vector<float> grid(std::size_t(side) * std::size_t(side), NAN);
    const float clip = float(VoteClip * star.noise);
    std::vector<std::array<double, 3>> away; // sin, cos, offset
    for (const SpikeLine& l : lines)
        away.push_back({std::sin(l.angle), std::cos(l.angle), l.offset});
    for (const RingSample& s : star.samples) {
        if (s.saturated || std::any_of(away.begin(), away.end(), [&](const auto& l) {
                return std::abs(-s.u * l[0] + s.v * l[1] - l[2]) <= band;
            }))
            continue;
        // Whole pixels off the centre plus its fraction: rounding finds the pixel exactly.
        const int x = int(std::floor(star.centreX + s.u + 0.5)) - x0;
        const int y = int(std::floor(star.centreY - s.v + 0.5)) - y0;
        grid[std::size_t(y * side + x)] = std::clamp(s.residual, -clip, clip);
    }
    // Every third row's pixels as the first of each pair: plenty for a sum near 1.
    double zero = 0.0, lags = 0.0;
    for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; ++x) {
            const float r = grid[std::size_t(y * side + x)];
            if (std::isnan(r))
                continue;
            zero += double(r) * r;
            // Each pair once: the lags of one half-plane, counted twice below.
            for (int dy = 0; dy <= GrainReach; ++dy)
                for (int dx = dy == 0 ? 1 : -GrainReach; dx <= GrainReach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= side || ny >= side)
                        continue;
                    const float n = grid[std::size_t(ny * side + nx)];
                    if (!std::isnan(n))
                        lags += double(r) * n;
                }
        }
    return zero > 0.0 ? std::max(1.0 + 2.0 * lags / zero, 1.0) : 1.0;
}

// The pixels near any of the candidate lines, found in one pass over the samples: for
// each, which lines it lies on (within SideBand), which it lies close to (TakenBand) and
// on which side of the star along each.
class LinePixels {
  public:
    // `noise`: the σ of one pixel as far as sums over many see it.
    LinePixels(const StarSurroundings& star, double inner, const std::vector<Line>& lines,
               double noise)
        : noise_(noise) {
        // All sixteen slots every time, the unused ones far away: fixed-length loops
        // without branches, which the compiler turns into a few vector steps.
        std::array<float, 16> sine{}, cosine{}, offset{};
        offset.fill(1e9f);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            sine[k] = float(std::sin(lines[k].angle));
            cosine[k] = float(std::cos(lines[k].angle));
            offset[k] = float(lines[k].offset);
        }
        const float inner2 = float(inner * inner);
        std::array<float, 16> across{}, along{};
        for (const RingSample& s : star.samples) {
            if (s.u * s.u + s.v * s.v < inner2)
                continue;
            for (std::size_t k = 0; k < 16; ++k) {
                across[k] = std::abs(-s.u * sine[k] + s.v * cosine[k] - offset[k]);
                along[k] = s.u * cosine[k] + s.v * sine[k];
            }
            unsigned near = 0, on = 0, behind = 0;
            for (std::size_t k = 0; k < 16; ++k) {
                near |= unsigned(across[k] <= TakenBand) << k;
                on |= unsigned(across[k] <= SideBand) << k;
                behind |= unsigned(along[k] < 0.0f) << k;
            }
            if (near)
                pixels_.push_back({s.residual, Mask(on), Mask(near), Mask(behind)});
        }
    }

    // How clearly line k shows on each side of the star. Pixels that lie close to a line in
    // `taken` do not count: a line drawn across two spikes at small angles collects their
    // light over long stretches on both sides of the star, but only where it lies on them.
    Sides sides(std::size_t k, std::uint32_t taken) const {
        const Mask bit = Mask(1u << k);
        double sum[2] = {0.0, 0.0};
        int count[2] = {0, 0};
        for (const Pixel& px : pixels_) {
            if (!(px.on & bit) || (px.near & taken))
                continue;
            const int side = (px.behind & bit) ? 1 : 0;
            sum[side] += px.residual;
            ++count[side];
        }
        Sides out;
        for (int i = 0; i < 2; ++i)
            out.snr[i] = count[i] > 0 ? sum[i] / (noise_ * std::sqrt(double(count[i]))) : 0.0;
        out.mean = count[0] + count[1] > 0 ? (sum[0] + sum[1]) / (count[0] + count[1]) : 0.0;
        return out;
    }

  private:
    using Mask = std::uint16_t; // one bit per candidate line
    struct Pixel {
        float residual;
        Mask on, near, behind;
    };
    double noise_;
    std::vector<Pixel> pixels_;
};
static_assert(Candidates <= 16, "a LinePixels mask holds 16 lines");

bool throughTheStar(const Sides& s, double least) {
    const double weak = std::min(s.snr[0], s.snr[1]), strong = std::max(s.snr[0], s.snr[1]);
    return weak >= least && weak >= SideBalance * strong;
}

struct Candidate {
    Line line;
    double strength; // how clearly it shows: the S/N of its two sides, added
    double level;    // mean residual on it
};

// Bright spikes: the pixels that stand VoteSigma above the round profile, at their residual.
std::vector<WeightedPoint> brightVotes(const StarSurroundings& star, double inner) {
    const float least = float(VoteSigma * star.noise);
    std::vector<WeightedPoint> votes;
    for (const RingSample& s : star.samples)
        if (s.residual > least && s.u * s.u + s.v * s.v >= inner * inner)
            votes.push_back({s.u, s.v, s.residual});
    return votes;
}

// Faint spikes: every pixel, its residual cut to ±VoteClip σ, summed over 2 x 2 blocks.
// A block is half a spike's width or less, so the sums lose little of a line, and the
// Radon transform, whose cost grows with the votes, runs on a quarter of them.
std::vector<WeightedPoint> blockVotes(const StarSurroundings& star, double inner) {
    const float clip = float(VoteClip * star.noise);
    const int half = int(std::ceil(star.radius / 2.0)) + 1, side = 2 * half + 1;
    struct Block {
        float u = 0.0f, v = 0.0f, weight = 0.0f;
        int count = 0;
    };
    std::vector<Block> blocks(std::size_t(side) * std::size_t(side));
    for (const RingSample& s : star.samples) {
        if (s.u * s.u + s.v * s.v < inner * inner)
            continue;
        const int bu = int(std::floor(s.u / 2.0f)) + half, bv = int(std::floor(s.v / 2.0f)) + half;
        Block& b = blocks[std::size_t(bv) * std::size_t(side) + std::size_t(bu)];
        b.u += s.u;
        b.v += s.v;
        b.weight += std::clamp(s.residual, -clip, clip);
        ++b.count;
    }
    std::vector<WeightedPoint> votes;
    votes.reserve(blocks.size());
    for (const Block& b : blocks)
        if (b.count > 0)
            votes.push_back({b.u / float(b.count), b.v / float(b.count), b.weight});
    return votes;
}

// Lines through the star, strongest first: Radon peaks that show on both sides of it.
std::vector<Candidate> spikesThroughTheStar(const StarSurroundings& star, const Search& search,
                                            double maxOffset) {
    // Only pixels away from the core vote: next to it every spike passes through every
    // direction's offsets alike, and further out the spikes have drawn apart.
    const double inner = std::max(star.coreRadius, search.inner);
    const std::vector<WeightedPoint> votes =
        search.everyPixel ? blockVotes(star, inner) : brightVotes(star, inner);
    std::vector<Line> peaks;
    for (const LinePeak& p : radonPeaks(votes, maxOffset, AngleSteps, Candidates, MinSeparation))
        peaks.push_back({p.angle, p.offset});
    // Where neighbours share their noise, a line's sums scatter more than its pixels do.
    const LinePixels pixels(star, inner, peaks, star.noise * std::sqrt(search.grain));
    // Taken in the order of how clearly each shows along its whole length, not of its
    // Radon peak: a stray line that runs along pieces of two spikes, one each side of the
    // star, can outvote a spike where few pixels vote, but shows along less of itself.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const Sides s = pixels.sides(k, 0);
        order.push_back({s.snr[0] + s.snr[1], k});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Candidate> lines;
    std::uint32_t taken = 0;
    for (const auto& [clearness, k] : order) {
        const Sides s = pixels.sides(k, taken);
        if (throughTheStar(s, search.everyPixel ? FaintSideSnr : SideSnr)) {
            lines.push_back({peaks[k], s.snr[0] + s.snr[1], s.mean});
            taken |= 1u << k;
        }
    }
    return lines;
}

// The three strongest lines that make a Bahtinov pattern, as first outer, middle, second
// outer.
std::optional<std::array<Candidate, 3>> choosePattern(const std::vector<Candidate>& lines) {
    std::optional<std::array<Candidate, 3>> chosen;
    double bestScore = 0.0;
    const std::size_t n = lines.size();
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            for (std::size_t c = b + 1; c < n; ++c) {
                const std::array<Candidate, 3> three{lines[a], lines[b], lines[c]};
                const Arrangement arr =
                    arrange({three[0].line.angle, three[1].line.angle, three[2].line.angle});
                const double score = three[0].strength + three[1].strength + three[2].strength;
                if (goodArrangement(arr) && score > bestScore) {
                    chosen = {three[arr.order[0]], three[arr.order[1]], three[arr.order[2]]};
                    bestScore = score;
                }
            }
    return chosen;
}

// Each line is fitted within four widths of it, where nearly all of its light lies.
double bandFor(const std::vector<SpikeLine>& lines) {
    double widest = 0.0;
    for (const SpikeLine& l : lines)
        widest = std::max(widest, l.width);
    return std::max(MinFitBand, 4.0 * std::min(widest, MaxWidth) + 1.0);
}

// Where wide spikes cover much of a ring near the core, its median takes part of their
// light: with the spikes known, the star's round light is measured off them.
void measureRoundLightOff(StarSurroundings& star, const std::vector<SpikeLine>& spikes) {
    std::vector<std::array<double, 4>> near; // sin, cos, offset, reach
    for (const SpikeLine& l : spikes)
        near.push_back({std::sin(l.angle), std::cos(l.angle), l.offset, 3.0 * l.width + 1.0});
    reprofile(star, [&](const RingSample& s) {
        return std::none_of(near.begin(), near.end(), [&](const auto& l) {
            return std::abs(-s.u * l[0] + s.v * l[1] - l[2]) <= l[3];
        });
    });
}

SpikeFit fitPattern(StarSurroundings& star, const std::array<Candidate, 3>& pattern) {
    std::vector<SpikeLine> start;
    for (const Candidate& c : pattern)
        start.push_back({c.line.angle, c.line.offset, std::max(c.level, star.noise), StartWidth});
    measureRoundLightOff(star, start);
    SpikeFit fit = fitSpikes(star.samples, start, bandFor(start));
    if (fit.converged && bandFor(fit.lines) > bandFor(start) + 0.5) {
        measureRoundLightOff(star, fit.lines);
        fit = fitSpikes(star.samples, fit.lines, bandFor(fit.lines));
    }
    return fit;
}

// 1σ of the error: its gradient (central differences) through the fit's covariance.
double uncertainty(const SpikeFit& fit, const std::array<double, 6>& params, double reference) {
    std::array<double, 6> gradient{};
    for (std::size_t k = 0; k < 6; ++k) {
        const double h = k % 2 == 0 ? 1e-6 : 1e-4;
        std::array<double, 6> up = params, down = params;
        up[k] += h;
        down[k] -= h;
        gradient[k] = (geometry(up, reference).error - geometry(down, reference).error) / (2 * h);
    }
    double variance = 0.0;
    for (std::size_t a = 0; a < 6; ++a)
        for (std::size_t b = 0; b < 6; ++b)
            variance += gradient[a] * fit.geometryCovariance[a * 6 + b] * gradient[b];
    return std::sqrt(std::max(variance, 0.0));
}

double toDegrees(double radians) {
    const double d = std::fmod(radians / Degree, 180.0);
    return d < 0.0 ? d + 180.0 : d;
}

// The pattern about one star's surroundings, looked for as `search` says; nothing when
// there is none.
std::optional<BahtinovMeasure> patternAbout(StarSurroundings& star, const Search& search,
                                            double reference) {
    // The crossing sits on the star and the middle spike a few pixels off it: lines
    // further out than the core and some room are no spikes of its pattern.
    const double maxOffset = std::min(star.radius / 2.0, std::max(16.0, star.coreRadius + 10.0));
    const std::optional<std::array<Candidate, 3>> pattern =
        choosePattern(spikesThroughTheStar(star, search, maxOffset));
    if (!pattern)
        return std::nullopt;
    const SpikeFit fit = fitPattern(star, *pattern);
    if (!fit.converged)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (!(fit.amplitudeSnr[i] >= MinSpikeSnr) || fit.lines[i].width > MaxWidth)
            return std::nullopt;
    // The fit must keep the middle spike in the middle.
    const Arrangement arr = arrange({fit.lines[0].angle, fit.lines[1].angle, fit.lines[2].angle});
    if (!goodArrangement(arr) || arr.order[1] != 1)
        return std::nullopt;

    const std::array<double, 6> params{fit.lines[0].angle, fit.lines[0].offset,
                                       fit.lines[1].angle, fit.lines[1].offset,
                                       fit.lines[2].angle, fit.lines[2].offset};
    const Geometry g = geometry(params, reference);
    // A clear crossing: on the star, and the middle spike within the searched offsets.
    if (std::hypot(g.u, g.v) > star.coreRadius + CrossingMargin || std::abs(g.error) > maxOffset)
        return std::nullopt;

    BahtinovMeasure out;
    double weakest = fit.amplitudeSnr[0];
    for (std::size_t i = 0; i < 3; ++i) {
        out.anglesDeg[i] = toDegrees(fit.lines[i].angle);
        weakest = std::min(weakest, fit.amplitudeSnr[i]);
    }
    out.status = BahtinovStatus::Found;
    out.errorPx = g.error;
    out.uncertaintyPx = uncertainty(fit, params, reference) *
                        std::sqrt(noiseGrain(star, fit.lines, bandFor(fit.lines)));
    out.confidence = std::clamp((weakest - MinSpikeSnr) / (FullSpikeSnr - MinSpikeSnr), 0.0, 1.0);
    out.starX = star.centreX;
    out.starY = star.centreY;
    out.crossingX = star.centreX + g.u;
    out.crossingY = star.centreY - g.v;
    return out;
}

// The direction of (u, v) folded into [0, 180) degrees, to a thousandth of a degree: a
// polynomial for the arctangent (Abramowitz & Stegun 4.4.49's form, refitted) in place of
// atan2, which would cost the wedges as much as all else.
float halfTurnDegrees(float u, float v) {
    if (v < 0.0f || (v == 0.0f && u < 0.0f)) {
        u = -u;
        v = -v;
    }
    const float au = std::abs(u), av = std::abs(v);
    const bool steep = av > au;
    const float z = steep ? au / av : (au > 0.0f ? av / au : 0.0f);
    const float z2 = z * z;
    float a =
        z *
        (0.99997726f +
         z2 * (-0.33262347f +
               z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f - 0.01172120f * z2)))));
    a *= float(180.0 / Pi);
    const float first = steep ? 90.0f - a : a; // from the nearer axis to the direction, 0..90
    return u >= 0.0f ? first : 180.0f - first;
}

// Whether lines through the star may be there at all, before the costly faint search:
// the pixels' residuals, cut to ±VoteClip σ, summed in wedges of GateWedge by their
// direction from the centre (both ends of a line in one), beyond `inner`, where a spike
// through the core keeps to a degree or two of its direction. A faint spike of 0.5 σ
// makes a wedge stand 8 σ out over a 64 px radius; noise alone puts two wedges at GateSnr
// once in a few hundred stars, and the faint search, which judges the lines themselves,
// refuses those.
bool directionsStandOut(const StarSurroundings& star, double inner, double grain) {
    const double noise = star.noise * std::sqrt(grain);
    constexpr int Wedges = int(180.0 / GateWedge);
    std::array<double, Wedges> sum{};
    std::array<int, Wedges> count{};
    const float clip = float(VoteClip * star.noise);
    for (const RingSample& s : star.samples) {
        if (s.u * s.u + s.v * s.v < inner * inner)
            continue;
        const int w = std::min(Wedges - 1, int(halfTurnDegrees(s.u, s.v) / GateWedge));
        sum[std::size_t(w)] += std::clamp(s.residual, -clip, clip);
        ++count[std::size_t(w)];
    }
    // Each wedge with its neighbours, so a line on a wedge's edge counts whole; directions
    // wrap at 180°. Wedges standing out count once per run of neighbours.
    int standing = 0;
    bool previous = false, first = false;
    for (int w = 0; w < Wedges; ++w) {
        double total = 0.0;
        int n = 0;
        for (int d = -1; d <= 1; ++d) {
            const auto k = std::size_t((w + d + Wedges) % Wedges);
            total += sum[k];
            n += count[k];
        }
        const bool out = n > 0 && total >= GateSnr * noise * std::sqrt(double(n));
        if (w == 0)
            first = out;
        if (out && !previous && !(w == Wedges - 1 && first))
            ++standing;
        previous = out;
    }
    return standing >= 2;
}

} // namespace

int bahtinovReach(const BahtinovOptions& options) {
    // The star's centre may lie a centroid's reach from its brightest box.
    return std::max(options.radius, options.faintRadius) + options.search + 17;
}

BahtinovMeasure measureBahtinov(const IntensityRows& picture, int x, int y,
                                const BahtinovOptions& options) {
    BahtinovMeasure out;
    std::optional<StarSurroundings> star =
        surroundStar(picture, x, y, options.radius, options.search);
    if (!star)
        return out;
    out.status = BahtinovStatus::NoPattern;
    out.starX = star->centreX;
    out.starY = star->centreY;
    const double reference = options.referenceAngleDeg * Degree;
    const double inner = options.radius / 4.0;
    const double grain = noiseGrain(*star, {}, 0.0);
    if (std::optional<BahtinovMeasure> bright =
            patternAbout(*star, {false, inner, grain}, reference))
        return *bright;
    // Spikes too faint for single pixels to show them: summed over every pixel, and over
    // more of their length.
    if (options.faintRadius > options.radius && directionsStandOut(*star, 2.0 * inner, grain)) {
        star = surroundStar(picture, x, y, options.faintRadius, options.search);
        if (star)
            if (std::optional<BahtinovMeasure> faint =
                    patternAbout(*star, {true, inner, noiseGrain(*star, {}, 0.0)}, reference))
                return *faint;
    }
    return out;
}

} // namespace nuvarel
