#include "analysis/star/StarMeasure.h"

#include "analysis/star/ClippedStats.h"
#include "analysis/star/HalfFlux.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nuvarel {
namespace {

// Calls f(x, y, value) for every pixel of the view whose centre lies within radius r of
// (cx, cy).
template <class F> void forEachInDisc(CleanView& view, double cx, double cy, double r, F f) {
    const CleanView::Box box = view.boxAround(cx, cy, r);
    for (int py = box.top; py <= box.bottom; ++py)
        for (int px = box.left; px <= box.right; ++px)
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r)
                f(px, py, view.value(px, py));
}

constexpr int SkyBoxReach = 40;    // half-size of the box for the first sky estimate
constexpr int NearSearch = 10;     // px around the point where the peak is looked for first
constexpr int FarSearch = 30;      // ... and then, when nothing stands out nearer
constexpr int FootprintReach = 64; // px from the peak a footprint may reach
constexpr double FootprintSigmas = 3.0;
constexpr double ApertureScale = 1.75;
constexpr double ApertureMargin = 2.0;
constexpr double MinAperture = 8.0;
constexpr double MaxAperture = ApertureScale * FootprintReach + ApertureMargin;
constexpr double CentroidSigmas = 2.0;
constexpr int CentroidRounds = 3;
// Integer grey levels carry at least their rounding noise; a noise-free synthetic frame
// must not make every faint wing a detection.
constexpr double MinNoise = 0.5;
// Smoothed noise over raw noise for white noise: sqrt(sum of squared kernel weights).
constexpr double WhiteSmoothing = 0.375;
constexpr double MinAnnulusWidth = 5.0;
constexpr double MaxAnnulusWidth = 24.0;
constexpr int ViewReach = FarSearch + FootprintReach + int(MaxAperture + MaxAnnulusWidth) + 8;
// Cleaning a pixel reads its neighbours; the row profile reaches 150 px to either side.
static_assert(ViewReach + 1 <= StarMeter::Reach && 150 <= StarMeter::Reach);

// The background annulus starts 1 px outside the aperture and holds three times its area,
// so that the background's own uncertainty, spread over the aperture, stays below the
// aperture's noise; beyond MaxAnnulusWidth a star is big and bright enough not to need more.
double annulusOuter(double inner, double aperture) {
    const double wanted = std::sqrt(inner * inner + 3.0 * aperture * aperture);
    return std::clamp(wanted, inner + MinAnnulusWidth, inner + MaxAnnulusWidth);
}

int smoothedRaw16(const IntensityRows& rows, int x, int y) {
    static constexpr int Kernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const std::uint8_t* row = rows.row(std::clamp(y + dy, 0, rows.height() - 1));
        for (int dx = -1; dx <= 1; ++dx)
            sum += Kernel[dy + 1][dx + 1] *
                   row[std::clamp(x + dx, rows.left(), rows.right()) - rows.left()];
    }
    return sum;
}

// The first sky estimate, from every other pixel of a box around the point: enough pixels
// for the statistics at a quarter of the reads.
struct Sky {
    double level = 0, noise = MinNoise, smoothedNoise = MinNoise * WhiteSmoothing;
};

Sky skyAround(const IntensityRows& rows, int cx, int cy) {
    std::array<std::uint32_t, 256> raw{};
    std::vector<std::uint32_t> smooth(16 * 255 + 1, 0);
    const int xa = std::max(rows.left(), cx - SkyBoxReach);
    const int xb = std::min(rows.right(), cx + SkyBoxReach);
    const int ya = std::max(0, cy - SkyBoxReach);
    const int yb = std::min(rows.height() - 1, cy + SkyBoxReach);
    for (int y = ya; y <= yb; y += 2) {
        const std::uint8_t* row = rows.row(y);
        for (int x = xa; x <= xb; x += 2) {
            ++raw[row[x - rows.left()]];
            ++smooth[std::size_t(smoothedRaw16(rows, x, y))];
        }
    }
    const ClippedStats r = clippedStats(raw);
    // Only the bins in use, so that each clipping round scans tens of bins, not thousands.
    const auto first = std::size_t(
        std::find_if(smooth.begin(), smooth.end(), [](std::uint32_t n) { return n > 0; }) -
        smooth.begin());
    const auto last = std::size_t(
        std::find_if(smooth.rbegin(), smooth.rend(), [](std::uint32_t n) { return n > 0; }) -
        smooth.rbegin());
    const ClippedStats s = clippedStats(
        std::span<const std::uint32_t>(smooth).subspan(first, smooth.size() - last - first));
    Sky sky;
    sky.level = r.mean;
    sky.noise = std::max(r.sigma, MinNoise);
    // Correlated noise smooths less than white noise; never assume it smooths more.
    const double ratio =
        r.sigma > 0 ? std::max(WhiteSmoothing, s.sigma / 16.0 / r.sigma) : WhiteSmoothing;
    sky.smoothedNoise = sky.noise * std::min(ratio, 1.0);
    return sky;
}

struct Peak {
    int x = 0, y = 0, value16 = -1;
};

Peak smoothedPeak(CleanView& view, int cx, int cy, int reach) {
    Peak best;
    for (int y = std::max(view.top(), cy - reach); y <= std::min(view.bottom(), cy + reach); ++y)
        for (int x = std::max(view.left(), cx - reach); x <= std::min(view.right(), cx + reach);
             ++x) {
            const int s = view.smoothed16(x, y);
            if (s > best.value16)
                best = {x, y, s};
        }
    return best;
}

ClippedStats annulusStats(CleanView& view, double cx, double cy, double inner, double outer) {
    std::array<std::uint32_t, 256> histogram{};
    const CleanView::Box box = view.boxAround(cx, cy, outer);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 >= inner * inner && d2 <= outer * outer)
                ++histogram[std::size_t(view.raw(x, y))]; // clipping takes out hot pixels
        }
    return clippedStats(histogram);
}

} // namespace

StarMeasurement StarMeter::measure(const IntensityRows& rows, int x, int y) {
    StarMeasurement m;
    if (!rows.contains(x, y))
        return m;
    view_.reset(rows, x, y, ViewReach);
    const Sky sky = skyAround(rows, x, y);
    const auto standsOut = [&](const Peak& p) {
        return p.value16 / 16.0 - sky.level >= NoStarSigmas * sky.smoothedNoise;
    };
    Peak peak = smoothedPeak(view_, x, y, NearSearch);
    if (!standsOut(peak))
        peak = smoothedPeak(view_, x, y, FarSearch);
    m.background = sky.level;
    m.noise = sky.noise;
    m.snr = (peak.value16 / 16.0 - sky.level) / sky.smoothedNoise;
    if (!standsOut(peak))
        return m;

    // The footprint: smoothed pixels above the threshold, 8-connected to the peak.
    const int side = 2 * FootprintReach + 1;
    const int fx0 = peak.x - FootprintReach, fy0 = peak.y - FootprintReach;
    queued_.assign(std::size_t(side) * std::size_t(side), 0);
    footprint_.clear();
    const int threshold16 =
        int(std::floor(16.0 * (sky.level + FootprintSigmas * sky.smoothedNoise)));
    auto queue = [&](int qx, int qy) {
        if (!view_.contains(qx, qy) || std::abs(qx - peak.x) > FootprintReach ||
            std::abs(qy - peak.y) > FootprintReach)
            return;
        std::uint8_t& seen =
            queued_[std::size_t(qy - fy0) * std::size_t(side) + std::size_t(qx - fx0)];
        if (seen)
            return;
        seen = 1;
        if (view_.smoothed16(qx, qy) > threshold16) {
            footprint_.push_back(qx);
            footprint_.push_back(qy);
        }
    };
    queue(peak.x, peak.y);
    double weight = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < footprint_.size(); i += 2) {
        const int px = footprint_[i], py = footprint_[i + 1];
        const double w = view_.smoothed16(px, py) / 16.0 - sky.level;
        weight += w;
        sx += w * px;
        sy += w * py;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                queue(px + dx, py + dy);
    }
    double cx = sx / weight, cy = sy / weight;
    double reach = 0;
    for (std::size_t i = 0; i < footprint_.size(); i += 2)
        reach = std::max(reach, std::hypot(footprint_[i] - cx, footprint_[i + 1] - cy));
    const double aperture =
        std::clamp(ApertureScale * reach + ApertureMargin, MinAperture, MaxAperture);
    const double inner = aperture + 1.0, outer = annulusOuter(inner, aperture);

    // The centre, from the pixels that stand clearly above the local background.
    ClippedStats bg = annulusStats(view_, cx, cy, inner, outer);
    const double firstX = cx, firstY = cy;
    for (int round = 0; round < CentroidRounds; ++round) {
        const double cut = bg.mean + CentroidSigmas * std::max(bg.sigma, MinNoise);
        double w = 0, wx = 0, wy = 0;
        forEachInDisc(view_, cx, cy, aperture, [&](int px, int py, double v) {
            if (v <= cut)
                return;
            w += v - bg.mean;
            wx += (v - bg.mean) * px;
            wy += (v - bg.mean) * py;
        });
        if (w <= 0)
            break;
        cx = wx / w;
        cy = wy / w;
    }
    // The annulus follows a centre that moved by more than a fraction of a pixel.
    if (std::hypot(cx - firstX, cy - firstY) > 0.25)
        bg = annulusStats(view_, cx, cy, inner, outer);

    m.x = cx;
    m.y = cy;
    m.aperture = aperture;
    m.background = bg.mean;
    m.noise = std::max(bg.sigma, MinNoise);
    m.snr = (peak.value16 / 16.0 - m.background) / (m.noise * sky.smoothedNoise / sky.noise);

    // Peak and saturation within the aperture.
    forEachInDisc(view_, cx, cy, aperture, [&](int px, int py, int v) {
        m.peak = std::max(m.peak, v);
        if (v != 255)
            return;
        ++m.saturated;
        for (int dy = -1; dy <= 1 && !m.flatTop; ++dy)
            for (int dx = -1; dx <= 1 && !m.flatTop; ++dx)
                m.flatTop = (dx || dy) && view_.contains(px + dx, py + dy) &&
                            view_.value(px + dx, py + dy) == 255;
    });

    const HalfFlux hf = halfFlux(view_, cx, cy, m.background, aperture);
    m.flux = hf.flux;
    m.hfd = hf.diameter;
    m.found = m.snr >= NoStarSigmas && hf.flux > 0 && hf.diameter > 0;
    return m;
}

StarMeasurement measureStar(const IntensityRows& picture, int x, int y) {
    StarMeter meter;
    return meter.measure(picture, x, y);
}

} // namespace nuvarel
