// The maths, its sources and the conventions are set out in StarSurroundings.h.

#include "analysis/bahtinov/StarSurroundings.h"

#include "analysis/star/ClippedStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

namespace nuvarel {
namespace {

constexpr int Levels = 256;
// 8-bit rounding alone leaves σ = 0.29; a floor keeps thresholds sane on a noiseless frame.
constexpr double NoiseFloor = 0.5;
constexpr double StarSnr = 10.0;
constexpr int BoxHalf = 3;
constexpr int BoxSide = 2 * BoxHalf + 1;
// The core ends where the round profile has fallen to this share of the peak above sky,
// plus a margin for the pixel the edge falls in.
constexpr double CoreFraction = 0.25;
constexpr double CoreMargin = 1.5;
constexpr int CentroidReach = 6;
constexpr int RingReach = 16;
// A neighbour: its 3 x 3 mean this many σ of such a mean above the round profile, and down
// to this share of itself one core radius away in every direction (a spike stays level
// along itself). Directions 11.25° apart meet any spike within 6°.
constexpr double NeighbourSnr = 10.0;
constexpr double NeighbourFall = 0.5;
constexpr int NeighbourDirections = 32;
constexpr double FootprintNoise = 0.5; // σ: where a neighbour's light ends

// Levels counted for their grouped median and median deviation (ClippedStats.h): in a
// histogram for a picture's 8-bit levels, as a list for a camera's deeper ones, where a
// histogram of every level for each ring would take tens of megabytes. Both give the same
// figures for the same values.
class LevelCounts {
  public:
    explicit LevelCounts(int top) : histogram_(top <= IntensityRows::ByteTop ? Levels : 0, 0) {}

    void add(IntensityRows::Level level) {
        if (histogram_.empty())
            values_.push_back(level);
        else
            ++histogram_[level];
    }
    bool empty() const {
        return histogram_.empty() ? values_.empty()
                                  : std::all_of(histogram_.begin(), histogram_.end(),
                                                [](auto c) { return c == 0; });
    }

    double median() {
        if (!histogram_.empty())
            return groupedMedian(histogram_);
        if (values_.empty())
            return 0.0;
        // The value whose class holds the middle, and the counts below and in it.
        const double half = double(values_.size()) / 2.0;
        const auto k = std::size_t(std::ceil(half)) - 1;
        std::nth_element(values_.begin(), values_.begin() + std::ptrdiff_t(k), values_.end());
        const IntensityRows::Level v = values_[k];
        double below = 0.0, in = 0.0;
        for (const IntensityRows::Level x : values_) {
            below += x < v;
            in += x == v;
        }
        return double(v) - 0.5 + (half - below) / in;
    }

    double deviation(double centre) {
        if (!histogram_.empty())
            return medianDeviation(histogram_, centre);
        if (values_.empty())
            return 0.0;
        std::vector<double> sizes;
        sizes.reserve(values_.size());
        for (const IntensityRows::Level x : values_)
            sizes.push_back(std::abs(double(x) - centre));
        const auto k = (sizes.size() + 1) / 2 - 1;
        std::nth_element(sizes.begin(), sizes.begin() + std::ptrdiff_t(k), sizes.end());
        return sizes[k];
    }

  private:
    std::vector<std::uint32_t> histogram_;
    std::vector<IntensityRows::Level> values_;
};

// A rectangle of picture pixels, bounds included.
struct Window {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool empty() const { return x0 > x1 || y0 > y1; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// The pixels within `reach` of (x, y) that the rows hold.
Window around(const IntensityRows& picture, double x, double y, int reach) {
    return {std::max(picture.left(), int(std::floor(x)) - reach),
            std::min(picture.right(), int(std::ceil(x)) + reach),
            std::max(0, int(std::floor(y)) - reach),
            std::min(picture.height() - 1, int(std::ceil(y)) + reach)};
}

// Sky and noise of the whole neighbourhood: the star and its spikes are a small part.
struct Sky {
    double level = 0.0;
    double noise = 0.0;
};

Sky skyOf(const IntensityRows& picture, const Window& w) {
    LevelCounts box(picture.maxLevel());
    for (int y = w.y0; y <= w.y1; ++y) {
        const IntensityRows::Level* row = picture.row(y) - picture.left();
        for (int x = w.x0; x <= w.x1; ++x)
            box.add(row[x]);
    }
    const double level = box.median();
    return {level, std::max(NoiseFloor, MadToSigma * box.deviation(level))};
}

// The 7 x 7 box holding the most light near (x, y), the nearest of equals: a hot pixel does
// not pass for the star, and neither does a saturated spike, which is thinner than the core.
struct Box {
    int x = 0, y = 0;
    int sum = -1;
};

Box brightestBox(const IntensityRows& picture, int x, int y, int search) {
    Box best;
    int nearest = 0;
    const int x0 = std::max(picture.left() + BoxHalf, x - search),
              x1 = std::min(picture.right() - BoxHalf, x + search);
    const int y0 = std::max(BoxHalf, y - search),
              y1 = std::min(picture.height() - 1 - BoxHalf, y + search);
    if (x0 > x1 || y0 > y1)
        return best;
    // Column sums of 7 rows, slid along each row of box centres.
    std::vector<int> columns(std::size_t(x1 - x0 + BoxSide), 0);
    for (int yy = y0; yy <= y1; ++yy) {
        std::fill(columns.begin(), columns.end(), 0);
        for (int dy = -BoxHalf; dy <= BoxHalf; ++dy) {
            const IntensityRows::Level* row = picture.row(yy + dy) - picture.left();
            for (int c = 0; c < int(columns.size()); ++c)
                columns[std::size_t(c)] += row[x0 - BoxHalf + c];
        }
        int sum = 0;
        for (int c = 0; c < BoxSide - 1; ++c)
            sum += columns[std::size_t(c)];
        for (int xx = x0; xx <= x1; ++xx) {
            sum += columns[std::size_t(xx - x0 + BoxSide - 1)];
            const int d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
            if (sum > best.sum || (sum == best.sum && d2 < nearest)) {
                best = {xx, yy, sum};
                nearest = d2;
            }
            sum -= columns[std::size_t(xx - x0)];
        }
    }
    return best;
}

double boxPeak(const IntensityRows& picture, const Box& box) {
    int peak = 0;
    for (int dy = -BoxHalf; dy <= BoxHalf; ++dy)
        for (int dx = -BoxHalf; dx <= BoxHalf; ++dx)
            peak = std::max(peak, picture.at(box.x + dx, box.y + dy));
    return peak;
}

struct Point {
    double x = 0.0, y = 0.0;
};

// The light-weighted centroid of the pixels at or above `half` connected to `start`,
// within `reach` of it along both axes.
Point connectedCentroid(const IntensityRows& picture, int startX, int startY, int reach, double sky,
                        double half) {
    const int side = 2 * reach + 1;
    std::vector<bool> seen(std::size_t(side) * std::size_t(side), false);
    std::vector<std::pair<int, int>> todo{{startX, startY}};
    seen[std::size_t(reach * side + reach)] = true;
    double sw = 0.0, swx = 0.0, swy = 0.0;
    while (!todo.empty()) {
        const auto [qx, qy] = todo.back();
        todo.pop_back();
        const double w = picture.at(qx, qy) - sky;
        sw += w;
        swx += w * qx;
        swy += w * qy;
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = qx + dx, ny = qy + dy;
            const int ix = nx - startX + reach, iy = ny - startY + reach;
            if (ix < 0 || iy < 0 || ix >= side || iy >= side || !picture.contains(nx, ny))
                continue;
            const std::size_t at = std::size_t(iy) * std::size_t(side) + std::size_t(ix);
            if (seen[at] || picture.at(nx, ny) < half)
                continue;
            seen[at] = true;
            todo.push_back({nx, ny});
        }
    }
    return {swx / sw, swy / sw};
}

// First the centroid of the pixels above half the peak connected to the box's brightest
// one, out to a wide reach: the middle of an out-of-focus star's ring, whose centre is
// dark, and never a neighbour that a darker gap parts from it. Then, on a bright centre,
// the same close to it: the top of a clipped core is flat, so its middle is found from its
// extent, and spikes on it are cut evenly.
Point centreOf(const IntensityRows& picture, const Box& box, double sky, double peak) {
    const double half = sky + (peak - sky) / 2.0;
    int px = box.x, py = box.y;
    for (int dy = -BoxHalf; dy <= BoxHalf; ++dy)
        for (int dx = -BoxHalf; dx <= BoxHalf; ++dx)
            if (picture.at(box.x + dx, box.y + dy) == peak) {
                px = box.x + dx;
                py = box.y + dy;
            }
    Point c = connectedCentroid(picture, px, py, 2 * RingReach, sky, half);
    for (int pass = 0; pass < 2; ++pass) {
        const int cx = int(std::lround(c.x)), cy = int(std::lround(c.y));
        if (!picture.contains(cx, cy) || picture.at(cx, cy) < half)
            break;
        c = connectedCentroid(picture, cx, cy, CentroidReach, sky, half);
    }
    return c;
}

// The median of each ring, indexed by radius; a ring without pixels (inside the samples,
// or past the picture's edge) takes its nearest neighbour's. One more entry at the end, so
// any radius up to the last ring interpolates.
std::vector<double> ringMedians(std::vector<LevelCounts>& rings) {
    std::vector<double> profile(rings.size() + 1, 0.0);
    std::vector<bool> filled(rings.size(), false);
    for (std::size_t k = 0; k < rings.size(); ++k) {
        filled[k] = !rings[k].empty();
        if (filled[k])
            profile[k] = rings[k].median();
    }
    const auto first = std::find(filled.begin(), filled.end(), true);
    if (first == filled.end())
        return profile;
    for (std::size_t k = std::size_t(first - filled.begin()); k-- > 0;)
        profile[k] = profile[k + 1];
    for (std::size_t k = 1; k < rings.size(); ++k)
        if (!filled[k])
            profile[k] = profile[k - 1];
    profile[rings.size()] = profile[rings.size() - 1];
    return profile;
}

// The round profile: the median of each one-pixel ring about the centre.
std::vector<double> roundProfile(const IntensityRows& picture, const Window& w, Point c,
                                 int radius) {
    const int rings = radius + 1;
    std::vector<LevelCounts> counts(std::size_t(rings), LevelCounts(picture.maxLevel()));
    for (int yy = w.y0; yy <= w.y1; ++yy) {
        const IntensityRows::Level* row = picture.row(yy) - picture.left();
        for (int xx = w.x0; xx <= w.x1; ++xx) {
            const double dx = xx - c.x, dy = yy - c.y;
            const int ring = int(std::sqrt(dx * dx + dy * dy) + 0.5);
            if (ring < rings)
                counts[std::size_t(ring)].add(row[xx]);
        }
    }
    return ringMedians(counts);
}

// Where the round profile falls below a quarter of the peak above the sky, plus a margin.
double coreRadiusOf(const std::vector<double>& profile, double sky, double peak) {
    const int rings = int(profile.size()) - 1;
    int edge = 1;
    while (edge < rings && profile[std::size_t(edge)] - sky >= CoreFraction * (peak - sky))
        ++edge;
    return edge + CoreMargin;
}

void collectSamples(StarSurroundings& star, const IntensityRows& picture, const Window& w) {
    star.samples.reserve(std::size_t(w.width()) * std::size_t(w.height()));
    const double inner2 = star.coreRadius * star.coreRadius, outer2 = star.radius * star.radius;
    for (int yy = w.y0; yy <= w.y1; ++yy) {
        const IntensityRows::Level* row = picture.row(yy) - picture.left();
        for (int xx = w.x0; xx <= w.x1; ++xx) {
            const double u = xx - star.centreX, v = star.centreY - yy;
            const double r2 = u * u + v * v;
            if (r2 < inner2 || r2 > outer2)
                continue;
            const IntensityRows::Level level = row[xx];
            star.samples.push_back({float(u), float(v), 0.0f, level, level == picture.maxLevel()});
        }
    }
}

// Residuals against the profile, linear between ring centres.
void subtractProfile(StarSurroundings& star, const std::vector<double>& profile) {
    for (RingSample& s : star.samples) {
        const double r = std::sqrt(double(s.u) * s.u + double(s.v) * s.v);
        const auto k = std::min(std::size_t(r), profile.size() - 2);
        const double t = r - double(k);
        s.residual = float(s.level - (profile[k] * (1.0 - t) + profile[k + 1] * t));
    }
}

// Every ring's median is taken away, so the residuals' median is 0 and the median
// absolute deviation is the median of their sizes: for 8-bit levels the grouped median of
// their histogram in steps of 1/16 level, finer than any noise those levels leave; a deeper
// picture's residuals span too many levels for such steps and are ranked as they are.
double residualNoise(const StarSurroundings& star) {
    if (star.maxLevel > IntensityRows::ByteTop) {
        if (star.samples.empty())
            return NoiseFloor;
        std::vector<float> sizes;
        sizes.reserve(star.samples.size());
        for (const RingSample& s : star.samples)
            sizes.push_back(std::abs(s.residual));
        const auto middle = sizes.begin() + std::ptrdiff_t(sizes.size() / 2);
        std::nth_element(sizes.begin(), middle, sizes.end());
        return std::max(NoiseFloor, MadToSigma * double(*middle));
    }
    constexpr int Steps = 16, Bins = Levels * Steps;
    std::vector<std::uint32_t> sizes(Bins, 0);
    for (const RingSample& s : star.samples)
        ++sizes[std::size_t(std::min(float(Bins - 1), std::abs(s.residual) * Steps + 0.5f))];
    return std::max(NoiseFloor, MadToSigma * std::max(0.0, groupedMedian(sizes)) / Steps);
}

// The pixel a sample lies on: its offsets from the centre are whole pixels plus the
// centre's fraction, so rounding is exact.
int pixelOf(double coordinate) {
    return int(std::floor(coordinate + 0.5));
}

// The residuals laid out on the window's grid, NaN where there is no sample.
struct ResidualGrid {
    Window window;
    std::vector<float> values;
    float at(int x, int y) const {
        if (x < window.x0 || x > window.x1 || y < window.y0 || y > window.y1)
            return NAN;
        return values[std::size_t((y - window.y0) * window.width() + (x - window.x0))];
    }
};

ResidualGrid residualGrid(const StarSurroundings& star, const Window& w) {
    ResidualGrid g{w, std::vector<float>(std::size_t(w.width()) * std::size_t(w.height()), NAN)};
    for (const RingSample& s : star.samples) {
        const int x = pixelOf(star.centreX + s.u) - w.x0;
        const int y = pixelOf(star.centreY - s.v) - w.y0;
        g.values[std::size_t(y * w.width() + x)] = s.residual;
    }
    return g;
}

// The 3 x 3 mean of the residuals, of at least five samples, NaN elsewhere; worked out
// where asked for, as only the few places near bright residuals are.
class BoxMeans {
  public:
    explicit BoxMeans(const ResidualGrid& grid)
        : grid_(grid), means_(grid.values.size(), NAN), known_(grid.values.size(), false) {}

    float at(int x, int y) const {
        const Window& w = grid_.window;
        if (x < w.x0 || x > w.x1 || y < w.y0 || y > w.y1)
            return NAN;
        const std::size_t i = std::size_t((y - w.y0) * w.width() + (x - w.x0));
        if (!known_[i]) {
            float sum = 0.0f;
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const float r = grid_.at(x + dx, y + dy);
                    if (!std::isnan(r)) {
                        sum += r;
                        ++count;
                    }
                }
            means_[i] = count >= 5 ? sum / float(count) : NAN;
            known_[i] = true;
        }
        return means_[i];
    }

  private:
    const ResidualGrid& grid_;
    mutable std::vector<float> means_;
    mutable std::vector<bool> known_;
};

// Whether the mean at (x, y) is a hump rather than a ridge: it falls below `NeighbourFall`
// of itself at `distance` in most directions the grid reaches, and wherever it stays up
// (beside the star it may, towards the star) it falls on the opposite side, where a spike
// would go on; a side the grid does not reach (the core, the window's edge) proves nothing.
// The pixel steps to `distance` in each of the directions, the same for every hump.
using Ring = std::array<std::pair<int, int>, NeighbourDirections>;

Ring ringAt(double distance) {
    Ring ring;
    for (int k = 0; k < NeighbourDirections; ++k) {
        const double a = 2.0 * std::numbers::pi * k / NeighbourDirections;
        ring[std::size_t(k)] = {pixelOf(distance * std::cos(a)), pixelOf(distance * std::sin(a))};
    }
    return ring;
}

bool hump(const BoxMeans& means, int x, int y, const Ring& ring) {
    const float top = means.at(x, y);
    enum Level : std::uint8_t { NotYet, Unknown, Low, High };
    std::array<Level, NeighbourDirections> level{};
    auto at = [&](int k) {
        k = (k + NeighbourDirections) % NeighbourDirections;
        Level& l = level[std::size_t(k)];
        if (l == NotYet) {
            const auto [dx, dy] = ring[std::size_t(k)];
            const float m = means.at(x + dx, y + dy);
            l = std::isnan(m) ? Unknown : m > NeighbourFall * top ? High : Low;
        }
        return l;
    };
    // A ridge shows on the first of its two directions; it is given up on there.
    constexpr int Opposite = NeighbourDirections / 2;
    int reached = 0, high = 0;
    for (int k = 0; k < NeighbourDirections; ++k) {
        const Level l = at(k);
        reached += l != Unknown;
        if (l != High)
            continue;
        ++high;
        for (int d = -1; d <= 1; ++d)
            if (at(k + Opposite + d) != Low)
                return false;
    }
    return 2 * reached >= NeighbourDirections && 4 * high <= reached;
}

struct Disc {
    double x, y, radius2;
};

// Neighbouring stars about the star: their footprints, in picture coordinates.
std::vector<Disc> neighbours(const StarSurroundings& star, const Window& w,
                             const std::vector<double>& profile, double sky, double peak) {
    const ResidualGrid grid = residualGrid(star, w);
    const BoxMeans means(grid);
    const float threshold = float(NeighbourSnr * star.noise / 3.0);
    const Ring ring = ringAt(std::max(2.0, star.coreRadius - CoreMargin));
    std::vector<Disc> found;
    // A mean reaches the threshold only next to a residual that does.
    std::vector<bool> near(grid.values.size(), false);
    for (int y = w.y0; y <= w.y1; ++y)
        for (int x = w.x0; x <= w.x1; ++x)
            if (grid.at(x, y) >= threshold)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (x + dx >= w.x0 && x + dx <= w.x1 && y + dy >= w.y0 && y + dy <= w.y1)
                            near[std::size_t((y + dy - w.y0) * w.width() + (x + dx - w.x0))] = true;
    for (int y = w.y0; y <= w.y1; ++y)
        for (int x = w.x0; x <= w.x1; ++x) {
            if (!near[std::size_t((y - w.y0) * w.width() + (x - w.x0))])
                continue;
            const float m = means.at(x, y);
            if (!(m >= threshold))
                continue;
            bool top = true;
            for (int dy = -1; dy <= 1 && top; ++dy)
                for (int dx = -1; dx <= 1 && top; ++dx) {
                    const float n = means.at(x + dx, y + dy);
                    top = (dx == 0 && dy == 0) || std::isnan(n) ||
                          ((dy < 0 || (dy == 0 && dx < 0)) ? m > n : m >= n);
                }
            if (!top || !hump(means, x, y, ring))
                continue;
            // Its footprint: where the star's own shape, scaled to the neighbour's brightest
            // pixel, stays above half the noise.
            float height = m;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const float r = grid.at(x + dx, y + dy);
                    if (!std::isnan(r))
                        height = std::max(height, r);
                }
            const double scale = height / std::max(peak - sky, 1.0);
            std::size_t reach = 1;
            while (reach + 1 < profile.size() &&
                   scale * (profile[reach] - sky) >= FootprintNoise * star.noise)
                ++reach;
            const double r = std::min(double(reach) + 1.0, star.radius / 4.0);
            found.push_back({double(x), double(y), r * r});
        }
    return found;
}

// Leaves the neighbours' footprints out: the round profile is taken again without them,
// and their pixels go.
void maskNeighbours(StarSurroundings& star, const std::vector<Disc>& discs) {
    if (discs.empty())
        return;
    auto inside = [&](const RingSample& s) {
        const double x = star.centreX + s.u, y = star.centreY - s.v;
        return std::any_of(discs.begin(), discs.end(), [&](const Disc& d) {
            return (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.radius2;
        });
    };
    reprofile(star, [&](const RingSample& s) { return !inside(s); });
    std::erase_if(star.samples, inside);
}

} // namespace

std::optional<StarSurroundings> surroundStar(const IntensityRows& picture, int x, int y, int radius,
                                             int search) {
    const int reach = radius + search;
    if (picture.right() - picture.left() < 2 || picture.height() < 3 || radius < 4 ||
        std::int64_t(x) < std::int64_t(picture.left()) - reach || std::int64_t(y) < -reach ||
        std::int64_t(x) > std::int64_t(picture.right()) + reach ||
        std::int64_t(y) > std::int64_t(picture.height()) + reach)
        return std::nullopt;
    const Window neighbourhood = around(picture, x, y, reach);
    if (neighbourhood.empty())
        return std::nullopt;
    const Sky sky = skyOf(picture, neighbourhood);

    const Box box = brightestBox(picture, x, y, search);
    constexpr int BoxPixels = BoxSide * BoxSide;
    if (box.sum < 0 || double(box.sum) / BoxPixels - sky.level < StarSnr * sky.noise / BoxSide)
        return std::nullopt;
    const double peak = boxPeak(picture, box);
    const Point centre = centreOf(picture, box, sky.level, peak);

    StarSurroundings star;
    star.centreX = centre.x;
    star.centreY = centre.y;
    star.radius = radius;
    star.maxLevel = picture.maxLevel();
    const Window window = around(picture, centre.x, centre.y, radius);
    const std::vector<double> profile = roundProfile(picture, window, centre, radius);
    star.coreRadius = coreRadiusOf(profile, sky.level, peak);
    if (star.coreRadius > radius / 2.0)
        return std::nullopt;

    collectSamples(star, picture, window);
    if (star.samples.size() < 16)
        return std::nullopt;
    subtractProfile(star, profile);
    star.noise = residualNoise(star);
    const std::vector<Disc> discs = neighbours(star, window, profile, sky.level, peak);
    if (!discs.empty()) {
        maskNeighbours(star, discs);
        if (star.samples.size() < 16)
            return std::nullopt;
        star.noise = residualNoise(star);
    }
    return star;
}

void reprofile(StarSurroundings& star, const std::function<bool(const RingSample&)>& keep) {
    const int rings = int(star.radius) + 1;
    std::vector<LevelCounts> kept(std::size_t(rings), LevelCounts(star.maxLevel));
    std::vector<LevelCounts> all(std::size_t(rings), LevelCounts(star.maxLevel));
    for (const RingSample& s : star.samples) {
        const auto ring = std::size_t(std::sqrt(s.u * s.u + s.v * s.v) + 0.5f);
        if (ring >= std::size_t(rings))
            continue;
        all[ring].add(s.level);
        if (keep(s))
            kept[ring].add(s.level);
    }
    // A ring wholly on the spikes keeps its median of everything.
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (kept[k].empty())
            kept[k] = std::move(all[k]);
    subtractProfile(star, ringMedians(kept));
}

} // namespace nuvarel
