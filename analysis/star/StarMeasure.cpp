#include "analysis/star/StarMeasure.h"

#include "analysis/star/ClippedStats.h"
#include "analysis/star/CoreFit.h"
#include "analysis/star/HalfFlux.h"
#include "analysis/star/ProfileFwhm.h"
#include "analysis/star/Smoothing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace nuvarel {
namespace {

constexpr int SkyBoxReach = 40; // half-size of the box for the first sky estimate
constexpr int NearSearch = 10;  // px around the point where the peak is looked for first
constexpr int FarSearch = 30;   // ... and then, when nothing stands out nearer
constexpr double FootprintSigmas = 3.0;
// A star is cut by the picture's edge when its light there stands this many smoothed noise
// levels above the sky: a footprint's ragged rim of noise reaches a few pixels farther than
// the star's light, and a star whose light ends before the edge is whole.
constexpr double EdgeSigmas = 6.0;
// A neighbour keeps a peak of its own when it stands this many smoothed noise levels, and
// this share of the star's height, above the saddle between them.
constexpr double DeblendSigmas = 5.0;
constexpr double DeblendShare = 0.05;
constexpr double ApertureScale = 1.75;
constexpr double ApertureMargin = 2.0;
constexpr double MinAperture = 8.0;
constexpr double MaxAperture = ApertureScale * StarFootprint::Reach + ApertureMargin;
// Integer grey levels carry at least their rounding noise; a noise-free synthetic frame
// must not make every faint wing a detection.
constexpr double MinNoise = 0.5;
// Below this HFD the fitted core takes over from the added-up light, fully from one pixel
// less (CoreFit.h).
constexpr double SharpHfd = 3.0;
constexpr double CentroidSigmas = 2.0;
constexpr int CentroidRounds = 3;
// A 3 x 3 mean over its mirror's: noise sqrt(2) / 3 of a pixel's, passed at 3 sigma.
constexpr double SymmetrySigmas = 1.4;
// The share of each ring below which a star's centre reads it: low enough to pass under a
// neighbour on up to about half of the ring, high enough to stay above the noise's floor.
constexpr double RingQuantile = 0.3;
// A lone star's centroid and its rings' centre agree within noise, a few tenths of a pixel.
constexpr double MergedShift = 1.0;
// Brightness uneven around a ring moves its centroid by up to a few per cent of its
// aperture (some 1.5 px on rings 40 to 60 px across, uneven by half); a neighbour merged into
// it, by its share of the light times its distance.
constexpr double UnevenShift = 0.05;
// A defocused star's arcs lie on one ring about its centre, lit all the way round: the
// lower quarter of the smoothed light on the circle through an arc's peak stands at least
// this share of the peak's height. Brightness uneven by half and a speckle grain leave the
// dim side above half the bright one; vanes' shadows cover far less than a quarter of the
// circle; two stars, or a star beside a ring, leave most of the circle dark.
constexpr double ArcFloor = 0.3;
constexpr double ArcQuantile = 0.25;
constexpr double ArcBand = 1.5; // px, and share of the radius (see onRing)
constexpr double ArcBandShare = 0.15;
constexpr double MinAnnulusWidth = 5.0;
constexpr double MaxAnnulusWidth = 24.0;
constexpr int ViewReach = FarSearch + StarFootprint::Reach + int(MaxAperture + MaxAnnulusWidth) + 8;
// Cleaning a pixel reads its neighbours.
static_assert(ViewReach + 2 <= StarMeter::Reach);

// The background annulus starts 1 px outside the aperture and holds three times its area,
// so that the background's own uncertainty, spread over the aperture, stays below the
// aperture's noise; beyond MaxAnnulusWidth a star is big and bright enough not to need more.
double annulusOuter(double inner, double aperture) {
    const double wanted = std::sqrt(inner * inner + 3.0 * aperture * aperture);
    return std::clamp(wanted, inner + MinAnnulusWidth, inner + MaxAnnulusWidth);
}

using Sky = StarMeter::Sky;

bool standsOut(const Sky& sky, int value16) {
    return value16 / 16.0 - sky.level >= StarMeter::NoStarSigmas * sky.smoothedNoise;
}

// Sigma-clipped statistics of levels counted in bins (ClippedStats), over the bins from the
// first to the last in use only, so that each clipping round scans the levels a sky spans,
// not all that a camera can record.
ClippedStats clippedLevels(const std::vector<std::uint32_t>& bins) {
    const auto used = [](std::uint32_t n) { return n > 0; };
    const auto first = std::size_t(std::find_if(bins.begin(), bins.end(), used) - bins.begin());
    if (first == bins.size())
        return clippedStats(bins);
    const auto last = std::size_t(std::find_if(bins.rbegin(), bins.rend(), used) - bins.rbegin());
    ClippedStats stats = clippedStats(
        std::span<const std::uint32_t>(bins).subspan(first, bins.size() - last - first));
    stats.mean += double(first);
    return stats;
}

// The first sky estimate, from every other pixel of a box around the point: enough pixels
// for the statistics at a quarter of the reads.
Sky skyAround(const IntensityRows& rows, int cx, int cy) {
    // A camera's deep values are smoothed into bins of one level, a picture's 8-bit ones into
    // sixteenths, which keeps the smoothed noise of a quiet 8-bit sky measurable.
    const int top = rows.maxLevel();
    const int shift = top > IntensityRows::ByteTop ? 4 : 0;
    std::vector<std::uint32_t> raw(std::size_t(top) + 1, 0);
    std::vector<std::uint32_t> smooth((std::size_t(top) * 16 >> shift) + 1, 0);
    const auto at = [&rows](int x, int y) {
        return rows.at(std::clamp(x, rows.left(), rows.right()),
                       std::clamp(y, 0, rows.height() - 1));
    };
    const int xa = std::max(rows.left(), cx - SkyBoxReach);
    const int xb = std::min(rows.right(), cx + SkyBoxReach);
    const int ya = std::max(0, cy - SkyBoxReach);
    const int yb = std::min(rows.height() - 1, cy + SkyBoxReach);
    for (int y = ya; y <= yb; y += 2)
        for (int x = xa; x <= xb; x += 2) {
            ++raw[std::size_t(at(x, y))];
            ++smooth[std::size_t(smoothed16(at, x, y)) >> shift];
        }
    const ClippedStats r = clippedLevels(raw);
    const ClippedStats s = clippedLevels(smooth);
    Sky sky;
    sky.level = r.mean;
    sky.noise = std::max(r.sigma, MinNoise);
    // Correlated noise smooths less than white noise; never assume it smooths more.
    const double ratio = r.sigma > 0
                             ? std::max(WhiteSmoothing, s.sigma * (1 << shift) / 16.0 / r.sigma)
                             : WhiteSmoothing;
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

bool hotNear(CleanView& view, int cx, int cy, int reach) {
    for (int y = std::max(view.top(), cy - reach); y <= std::min(view.bottom(), cy + reach); ++y)
        for (int x = std::max(view.left(), cx - reach); x <= std::min(view.right(), cx + reach);
             ++x)
            if (view.hot(x, y))
                return true;
    return false;
}

// How elongated light is, from its second moments: sqrt((Ixx - Iyy)^2 + 4 Ixy^2) /
// (Ixx + Iyy), 0 for a round star or ring, 1 for a line. Each pixel's own area adds 1/12 px^2
// to each axis, the same for every direction.
double ellipticityOf(double xx, double yy, double xy) {
    xx += 1.0 / 12;
    yy += 1.0 / 12;
    return std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) / (xx + yy);
}

// The light-weighted centre of the star's own pixels, the farthest of them from it, and how
// elongated their light is.
struct Centre {
    double x = 0, y = 0;
    double reach = 0;
    double ellipticity = 0; // of the own pixels' light (see recentre)
    bool valid = false;
};

Centre centreOf(CleanView& view, const std::vector<int>& pixels, double background) {
    Centre c;
    double w = 0, wx = 0, wy = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        const double v = std::max(0.0, view.value(pixels[i], pixels[i + 1]) - background);
        w += v;
        wx += v * pixels[i];
        wy += v * pixels[i + 1];
    }
    if (w <= 0)
        return c;
    c.x = wx / w;
    c.y = wy / w;
    double xx = 0, yy = 0, xy = 0, farthest = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        const double v = std::max(0.0, view.value(pixels[i], pixels[i + 1]) - background);
        const double dx = pixels[i] - c.x, dy = pixels[i + 1] - c.y;
        xx += v * dx * dx;
        yy += v * dy * dy;
        xy += v * dx * dy;
        farthest = std::max(farthest, dx * dx + dy * dy);
    }
    c.reach = std::sqrt(farthest);
    c.ellipticity = ellipticityOf(xx / w, yy / w, xy / w);
    c.valid = true;
    return c;
}

// The centre again, from every pixel of the aperture that stands clearly above the
// background and is no other source's, three times over: a defocused ring larger than the
// footprint's reach is centred by all of its wall, not the part the flooding reached.
// Returns how elongated that light is.
template <class Each>
void eachBright(CleanView& view, const StarFootprint& footprint, const Centre& c, double aperture,
                double cut, Each each) {
    const CleanView::Box box = view.boxAround(c.x, c.y, aperture);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) > aperture * aperture)
                continue;
            const int v = view.value(x, y);
            if (v > cut && !footprint.other(view, x, y))
                each(x, y, v);
        }
}

double recentre(CleanView& view, const StarFootprint& footprint, Centre& c, double aperture,
                double cut, double background) {
    for (int round = 0; round < CentroidRounds; ++round) {
        double w = 0, wx = 0, wy = 0;
        eachBright(view, footprint, c, aperture, cut, [&](int x, int y, int v) {
            w += v - background;
            wx += (v - background) * x;
            wy += (v - background) * y;
        });
        if (w <= 0)
            return 0;
        c.x = wx / w;
        c.y = wy / w;
    }
    double w = 0, xx = 0, yy = 0, xy = 0;
    eachBright(view, footprint, c, aperture, cut, [&](int x, int y, int v) {
        const double dx = x - c.x, dy = y - c.y;
        w += v - background;
        xx += (v - background) * dx * dx;
        yy += (v - background) * dy * dy;
        xy += (v - background) * dx * dy;
    });
    return w > 0 ? ellipticityOf(xx / w, yy / w, xy / w) : 0;
}

// How far the light within `radius` of (cx, cy) strays from a star's radial symmetry: each
// pixel's distance from a low quantile of its 1 px ring, weighted as the quantile's own
// loss (so the quantile is where the sum is least), summed; other sources left out.
double radialSpread(CleanView& view, const StarFootprint& footprint, double cx, double cy,
                    double radius, std::vector<std::vector<int>>& rings) {
    rings.resize(std::size_t(radius) + 1);
    for (auto& ring : rings)
        ring.clear();
    const CleanView::Box box = view.boxAround(cx, cy, radius);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            if (r <= radius && !footprint.other(view, x, y))
                rings[std::size_t(r)].push_back(view.value(x, y));
        }
    double spread = 0;
    for (auto& ring : rings) {
        if (ring.empty())
            continue;
        const auto low = ring.begin() + std::ptrdiff_t(double(ring.size()) * RingQuantile);
        std::nth_element(ring.begin(), low, ring.end());
        for (int v : ring)
            spread += v >= *low ? RingQuantile * (v - *low) : (1 - RingQuantile) * (*low - v);
    }
    return spread;
}

// The centre of a star merged with a neighbour: the light-weighted centroid leans towards
// the neighbour, and point symmetry cannot tell a star from a fainter copy beside it. A
// neighbour covers less than half of each ring about the star's centre, so a low quantile
// of the ring ignores it, and the centre is where the rings are most uniform: walked to
// from the centroid in steps of 1, 1/2 and 1/4 px.
void radialCentre(CleanView& view, const StarFootprint& footprint, double& cx, double& cy,
                  double radius) {
    constexpr int MaxSteps = 12;
    std::vector<std::vector<int>> rings;
    double best = radialSpread(view, footprint, cx, cy, radius, rings);
    for (double step : {1.0, 0.5, 0.25})
        for (int n = 0; n < MaxSteps; ++n) {
            double bx = cx, by = cy;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy)
                        continue;
                    const double s = radialSpread(view, footprint, cx + dx * step, cy + dy * step,
                                                  radius, rings);
                    if (s < best) {
                        best = s;
                        bx = cx + dx * step;
                        by = cy + dy * step;
                    }
                }
            if (bx == cx && by == cy)
                break;
            cx = bx;
            cy = by;
        }
}

// Whether a source lies on a ring about `c` lit all the way round (see ArcFloor), as the arcs
// of a defocused star do; a source peaking at the centre is a disc's middle.
bool onRing(CleanView& view, const StarFootprint::Source& s, double cx, double cy, double sky16,
            std::vector<int>& circle) {
    const double rho = std::hypot(s.peakX - cx, s.peakY - cy);
    if (rho < 1.5)
        return true;
    // Each direction's brightest within a band about the circle: the centre is the light's,
    // which uneven brightness and a hole off centre pull a little off the ring's.
    const double band = std::max(ArcBand, ArcBandShare * rho);
    const int n = std::clamp(int(2 * std::numbers::pi * rho), 16, 512);
    circle.clear();
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        int brightest = -1;
        for (double r : {rho - band, rho, rho + band}) {
            const int x = int(std::lround(cx + r * std::cos(a)));
            const int y = int(std::lround(cy + r * std::sin(a)));
            if (view.contains(x, y))
                brightest = std::max(brightest, view.smoothed16(x, y));
        }
        if (brightest >= 0)
            circle.push_back(brightest);
    }
    if (circle.size() < std::size_t(n) / 2)
        return false;
    const auto low = circle.begin() + std::ptrdiff_t(double(circle.size()) * ArcQuantile);
    std::nth_element(circle.begin(), low, circle.end());
    return *low - sky16 >= ArcFloor * (s.peak16 - sky16);
}

// The annulus's sky, other sources left out (clipping takes out what they leave).
ClippedStats annulusStats(CleanView& view, const StarFootprint& footprint, double cx, double cy,
                          double inner, double outer) {
    std::vector<std::uint32_t> histogram(std::size_t(view.maxLevel()) + 1, 0);
    const CleanView::Box box = view.boxAround(cx, cy, outer);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 >= inner * inner && d2 <= outer * outer && !footprint.other(view, x, y))
                ++histogram[std::size_t(view.value(x, y))];
        }
    return clippedLevels(histogram);
}

// The star's own brightest raw pixel and its pixels at the top value.
void peakAndSaturation(CleanView& view, const std::vector<int>& pixels, StarMeasurement& m) {
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        const int v = view.raw(pixels[i], pixels[i + 1]);
        m.peak = std::max(m.peak, v);
        m.saturated += v == view.maxLevel();
    }
}

// The mean of the FWHMs across and down through the centre, of those that can be taken.
std::optional<double> fwhmThroughCentre(const StarLight& light, double cx, double cy,
                                        double reach) {
    const std::vector<double> row = light.rowThroughCentre();
    const std::vector<double> column = light.columnThroughCentre();
    const std::optional<double> across = profileFwhm(row, 0.0, cx - light.left(), reach);
    const std::optional<double> down = profileFwhm(column, 0.0, cy - light.top(), reach);
    if (across && down)
        return (*across + *down) / 2;
    return across ? across : down;
}

// The HFD of a sharp star from its fitted core, blended in over one pixel of HFD so that
// the reading moves smoothly with focus.
double sharpened(double added, const StarLight& light, double cx, double cy) {
    if (added >= SharpHfd)
        return added;
    const std::optional<double> fitted = coreFitHfd(light, cx, cy);
    if (!fitted)
        return added;
    const double w = std::clamp(added - (SharpHfd - 1.0), 0.0, 1.0);
    return w * added + (1 - w) * *fitted;
}

// A neighbour that meets the star high on its slope leaves its light in the star's; a hot
// pixel on the slope holds too little light to matter.
bool crowded(const StarFootprint& footprint, double sky16) {
    const StarFootprint::Source& star = footprint.star();
    const double height = star.peak16 - sky16;
    for (const StarFootprint::Source& s : footprint.neighbours())
        if (s.light >= StarMeter::NeighbourShare * star.light && s.saddle16 > 0 &&
            s.saddle16 - sky16 > StarMeter::MaxSaddleShare * height)
            return true;
    return false;
}

} // namespace

// The brightest smoothed point near (x, y) that stands out of the sky, looked for near the
// point first and then farther; none when only noise or hot pixels are there.
std::optional<StarMeter::Found> StarMeter::findPeak(const Sky& sky, int x, int y,
                                                    StarMeasurement& m) {
    Found found;
    found.search = NearSearch;
    Peak peak = smoothedPeak(view_, x, y, found.search);
    if (!standsOut(sky, peak.value16))
        peak = smoothedPeak(view_, x, y, found.search = FarSearch);
    m.background = sky.level;
    m.noise = sky.noise;
    m.snr = (peak.value16 / 16.0 - sky.level) / sky.smoothedNoise;
    if (!standsOut(sky, peak.value16)) {
        if (hotNear(view_, x, y, NearSearch))
            m.status = StarMeasurement::Status::HotPixel;
        return std::nullopt;
    }
    found.peakX = peak.x;
    found.peakY = peak.y;
    found.peak16 = peak.value16;
    return found;
}

// The star's own pixels, apart from its neighbours' and from hot pixels on its slope.
bool StarMeter::separate(const Sky& sky, const Found& found, int x, int y) {
    const double sky16 = 16.0 * sky.level;
    const int threshold16 = int(std::floor(sky16 + 16.0 * FootprintSigmas * sky.smoothedNoise));
    const int contrast16 = int(std::ceil(
        std::max(16.0 * DeblendSigmas * sky.smoothedNoise, DeblendShare * (found.peak16 - sky16))));
    footprint_.find(view_, found.peakX, found.peakY, threshold16, contrast16, x, y, found.search);
    if (!standsOut(sky, footprint_.star().peak16))
        return false;
    footprint_.takeOutSpikes(
        view_, std::max(CleanView::HotSigmas * sky.noise, double(CleanView::HotMinimum)),
        sky.level);
    claimArcs(sky);
    return true;
}

// A defocused star floods as arcs where its ring is uneven or cut by vanes' shadows: the
// sources on one ring about the light's centre are the star's own, when the star chosen is
// one of them. The centre is taken from every source first, then from the arcs found, so a
// neighbour's light pulls it off the ring's only once.
void StarMeter::claimArcs(const Sky& sky) {
    const std::vector<StarFootprint::Source>& sources = footprint_.sources();
    std::vector<bool> every(sources.size());
    bool others = false;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        every[k] = !sources[k].spike;
        others = others || (every[k] && int(k) != footprint_.chosen());
    }
    if (!others)
        return;
    const double sky16 = 16.0 * sky.level;
    std::vector<bool> mine = every;
    std::vector<int> circle;
    for (int round = 0; round < 2; ++round) {
        footprint_.claim(view_, mine);
        const Centre c = centreOf(view_, footprint_.pixels(), sky.level);
        std::fill(mine.begin(), mine.end(), false);
        if (!c.valid ||
            !onRing(view_, sources[std::size_t(footprint_.chosen())], c.x, c.y, sky16, circle))
            break;
        for (std::size_t k = 0; k < sources.size(); ++k)
            mine[k] = every[k] && onRing(view_, sources[k], c.x, c.y, sky16, circle);
    }
    footprint_.claim(view_, mine);
}

// The centre, the aperture and the background around it, and how elongated the light is.
std::optional<StarMeter::Placed> StarMeter::place(const Sky& sky) {
    Centre centre = centreOf(view_, footprint_.pixels(), sky.level);
    if (!centre.valid)
        return std::nullopt;
    Placed p;
    p.aperture =
        std::clamp(ApertureScale * centre.reach + ApertureMargin, MinAperture, MaxAperture);
    const double inner = p.aperture + 1.0, outer = annulusOuter(inner, p.aperture);
    p.background = annulusStats(view_, footprint_, centre.x, centre.y, inner, outer);
    const double firstX = centre.x, firstY = centre.y;
    const double wholeEllipticity =
        recentre(view_, footprint_, centre, p.aperture,
                 p.background.mean + CentroidSigmas * std::max(p.background.sigma, MinNoise),
                 p.background.mean);
    // The annulus follows a centre that moved by more than a fraction of a pixel.
    if (std::hypot(centre.x - firstX, centre.y - firstY) > 0.25)
        p.background = annulusStats(view_, footprint_, centre.x, centre.y, inner, outer);
    p.x = centre.x;
    p.y = centre.y;
    // The star's own footprint shows a companion it holds best, unless a large ring went on
    // beyond it; then all of the aperture's light tells.
    p.ellipticity = footprint_.cutByReach() ? wholeEllipticity : centre.ellipticity;
    return p;
}

StarMeasurement StarMeter::measure(const IntensityRows& rows, int x, int y) {
    StarMeasurement m;
    if (!rows.contains(x, y))
        return m;
    const Sky sky = skyAround(rows, x, y);
    view_.reset(rows, x, y, ViewReach, sky.level, sky.noise);
    const std::optional<Found> found = findPeak(sky, x, y, m);
    if (!found || !separate(sky, *found, x, y))
        return m;
    const std::optional<Placed> placed = place(sky);
    if (!placed)
        return m;

    m.x = placed->x;
    m.y = placed->y;
    m.aperture = placed->aperture;
    m.background = placed->background.mean;
    m.noise = std::max(placed->background.sigma, MinNoise);
    m.snr = (footprint_.star().peak16 / 16.0 - m.background) /
            (m.noise * sky.smoothedNoise / sky.noise);
    peakAndSaturation(view_, footprint_.pixels(), m);

    const bool blended =
        placed->ellipticity > MaxEllipticity || crowded(footprint_, 16.0 * sky.level);
    // A neighbour merged into the star's footprint pulls the centroid off the rings' centre.
    // So does a ring's own uneven brightness, by a share of its size: a large ring's centroid
    // is its own unless it moved farther than that.
    double rx = m.x, ry = m.y;
    radialCentre(view_, footprint_, rx, ry, m.aperture);
    const bool merged =
        std::hypot(rx - m.x, ry - m.y) > std::max(MergedShift, UnevenShift * m.aperture);
    if (blended || merged) {
        m.x = rx;
        m.y = ry;
    }
    light_.fill(view_, footprint_, m.x, m.y, m.background, m.aperture + 1.0);
    if (blended || merged)
        light_.keepSymmetric(SymmetrySigmas * m.noise);
    const HalfFlux hf = halfFlux(light_, m.x, m.y, m.aperture);
    m.flux = hf.flux;
    m.hfd = sharpened(hf.diameter, light_, m.x, m.y);
    m.fwhm = fwhmThroughCentre(light_, m.x, m.y, m.aperture);
    if (!(m.snr >= NoStarSigmas && hf.flux > 0 && hf.diameter > 0))
        return m;
    if (footprint_.edgeLevel16() - 16.0 * sky.level >= 16.0 * EdgeSigmas * sky.smoothedNoise)
        m.status = StarMeasurement::Status::Edge;
    else if (blended)
        m.status = StarMeasurement::Status::Blended;
    else
        m.status = StarMeasurement::Status::Found;
    return m;
}

StarMeasurement measureStar(const IntensityRows& picture, int x, int y) {
    StarMeter meter;
    return meter.measure(picture, x, y);
}

} // namespace nuvarel
