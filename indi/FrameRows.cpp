// A camera frame as intensity levels for the star measures (see FrameRows.h).
//
// Which values go onto the levels, and how:
//   - a frame whose values all lie in 0 .. 65535 with one above 1 (every 8- to 16-bit camera,
//     and a floating-point frame holding such values) is read as it is: the faint wings keep
//     every level they have;
//   - a floating-point frame within 0 .. 1 (the normalised convention of many programs and
//     drivers) is that frame times 65535, its 1.0 the top;
//   - anything else (deeper integers, another scale, negative values) has its robust range,
//     from well below the sky to the brightest value, mapped onto the levels: the sky keeps
//     its noise (16 of its noise levels stay above the bottom) and the star its shape; a
//     dead pixel far below the sky goes to the bottom rather than squeeze the rest.
// Saturation is judged on the raw values, before any rescaling or colour balance: a pixel at
// the top is the top level, and no other pixel reaches it.
//
// A colour sensor's frame is balanced to grey at full resolution. Each site of the 2 x 2 grid
// has its own sky (FrameSky samples whole cells) and sees a star through its own filter. The
// stars are found as the cells where all four sites stand above the sky (a hot pixel lights
// one site of its cell, so it is none); those whose shares of their light stray from the
// median shares (a hot pixel inside a star) are left out. Each site's gain then comes from
// the light summed over the stars, cores and wings: a star's whole light falls alike on the
// four sites wherever it lies on the grid, its core's does not.

#include "indi/FrameRows.h"

#include "analysis/star/ClippedStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace nuvarel::indi {
namespace {

constexpr int Top = 65535;
constexpr float CellSiteSigmas = 2.5f; // each site of a cell this far above its sky: star light
constexpr float AgreeingShare = 3;     // a cell agrees when each share is within this factor
constexpr float RangeBelowSky = 16;    // noise levels kept below the sky in a mapped range
constexpr std::size_t MinGainCells = 2;
constexpr int WingCells = 3;     // cells around a lit one whose light counts in the gains
constexpr float HotOverCell = 8; // a site this many times the rest of its cell: a hot pixel

// How raw values become levels: level = (value - offset) * scale.
struct LevelMap {
    double offset = 0; // double: a hostile float frame's range overflows a float
    double scale = 1;
    float saturatedAt = std::numeric_limits<float>::infinity(); // raw values at or above: top
    int maxLevel = Top;
};

// Values within 0 .. 65535 read as they are, unless they are fractions within 0 .. 1.
bool readAsItIs(const FitsFrame& frame, float low, float high) {
    return low >= 0 && high <= Top &&
           (high > 1 || std::all_of(frame.pixels.begin(), frame.pixels.end(),
                                    [](float v) { return v == std::floor(v); }));
}

LevelMap levelMap(double top, float low, float high, bool asItIs, const FrameSky& sky) {
    LevelMap map;
    if (asItIs) {
        // A camera that sends more than its depth says (12 bits shifted up to 16, say) has its
        // top where its values end.
        map.saturatedAt = top > 0 ? std::max(float(top), high) : float(Top);
        map.maxLevel = top > 0 ? int(std::min<long>(std::lround(map.saturatedAt), Top)) : Top;
        return map;
    }
    if (low >= 0 && high <= 1) {
        map.scale = Top;
        map.saturatedAt = 1.0f;
        return map;
    }
    // The brightest value is the highest level short of the top, which only a value at the
    // camera's own top (when it is known) reaches.
    map.offset = std::max(double(low), sky.level - RangeBelowSky * sky.noise);
    if (top > 0)
        map.saturatedAt = std::max(float(top), high);
    map.scale = high > map.offset ? (Top - 1) / (high - map.offset) : 1.0;
    return map;
}

// The colour grid's balance: value' = (value - sky[site]) * gain[site] + commonSky.
struct Balance {
    std::array<float, 4> sky{};
    std::array<float, 4> gain{1, 1, 1, 1};
    float commonSky = 0;
};

float medianOf(std::vector<float>& values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

Balance balanceOf(const FitsFrame& frame, const FrameSky& sky, float saturatedAt) {
    Balance b;
    for (std::size_t s = 0; s < 4; ++s)
        b.sky[s] = float(sky.site[s]);
    b.commonSky = (b.sky[0] + b.sky[1] + b.sky[2] + b.sky[3]) / 4;
    const float threshold = CellSiteSigmas * std::max(float(sky.noise), 1e-30f);
    const auto w = std::size_t(frame.width);
    const int across = frame.width / 2, down = frame.height / 2;
    // A cell's light above each site's sky; false for a cell with a clipped site.
    const auto cellAt = [&](int cx, int cy, std::array<float, 4>& above) {
        const float* p = frame.pixels.data() + std::size_t(2 * cy) * w + std::size_t(2 * cx);
        const float raw[4] = {p[0], p[1], p[w], p[w + 1]};
        for (std::size_t s = 0; s < 4; ++s) {
            if (raw[s] >= saturatedAt)
                return false;
            above[s] = raw[s] - b.sky[s];
        }
        return true;
    };

    // The cells lit by star light on all four sites: a hot pixel lights one.
    struct Lit {
        int cx, cy;
        std::array<float, 4> above;
    };
    std::vector<Lit> lit;
    for (int cy = 0; cy < down; ++cy)
        for (int cx = 0; cx < across; ++cx) {
            std::array<float, 4> above;
            if (cellAt(cx, cy, above) &&
                std::all_of(above.begin(), above.end(), [&](float a) { return a > threshold; }))
                lit.push_back({cx, cy, above});
        }
    if (lit.size() < MinGainCells)
        return b; // no star bright enough to tell the filters apart: left as they are

    // Each site's median share of its cell's light: what the filters do, whatever a few odd
    // cells (a hot pixel inside a star's light) say.
    std::array<float, 4> typical{};
    {
        std::vector<float> shares(lit.size());
        for (std::size_t s = 0; s < 4; ++s) {
            for (std::size_t i = 0; i < lit.size(); ++i) {
                const auto& a = lit[i].above;
                shares[i] = a[s] * 4 / (a[0] + a[1] + a[2] + a[3]);
            }
            typical[s] = medianOf(shares);
        }
    }
    const auto agrees = [&](const std::array<float, 4>& a) {
        const float mean = (a[0] + a[1] + a[2] + a[3]) / 4;
        for (std::size_t s = 0; s < 4; ++s)
            if (!(a[s] < AgreeingShare * typical[s] * mean &&
                  a[s] * AgreeingShare > typical[s] * mean))
                return false;
        return true;
    };

    // The gains from the light summed over the stars: the lit cells that agree and the cells
    // around them, out into the wings. A star's whole light is shared alike among the four
    // sites wherever it falls on the grid; its core's is not (a star centred on a red site
    // lights the red of its own cell most), so the core alone, or a median of the cells'
    // shares, would take the star's place on the grid for a colour.
    std::vector<std::size_t> around;
    for (const Lit& l : lit) {
        if (!agrees(l.above))
            continue;
        for (int cy = std::max(0, l.cy - WingCells); cy <= std::min(down - 1, l.cy + WingCells);
             ++cy)
            for (int cx = std::max(0, l.cx - WingCells);
                 cx <= std::min(across - 1, l.cx + WingCells); ++cx)
                around.push_back(std::size_t(cy) * std::size_t(across) + std::size_t(cx));
    }
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    std::array<double, 4> light{};
    for (const std::size_t i : around) {
        std::array<float, 4> a;
        if (!cellAt(int(i % std::size_t(across)), int(i / std::size_t(across)), a))
            continue;
        // A hot pixel in the wings: one site far above the rest of its cell.
        const auto top = std::max_element(a.begin(), a.end());
        float others = threshold;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (it != top)
                others = std::max(others, *it);
        if (*top > HotOverCell * others)
            continue;
        for (std::size_t s = 0; s < 4; ++s)
            light[s] += a[s];
    }
    if (std::any_of(light.begin(), light.end(), [](double l) { return !(l > 0); }))
        return b;
    const double mean = (light[0] + light[1] + light[2] + light[3]) / 4;
    for (std::size_t s = 0; s < 4; ++s)
        b.gain[s] = float(mean / light[s]);
    return b;
}

} // namespace

IntensityRows frameRows(const FitsFrame& frame, double top) {
    const bool colour = frame.bayer != BayerPattern::None && frame.width >= 2 && frame.height >= 2;
    // The sky only where a map or the balance needs it: a grey camera's frame costs one pass.
    float low = 0, high = 0;
    if (!frame.pixels.empty()) {
        const auto [lowIt, highIt] = std::minmax_element(frame.pixels.begin(), frame.pixels.end());
        low = *lowIt;
        high = *highIt;
    }
    const bool asItIs = readAsItIs(frame, low, high);
    const FrameSky sky =
        colour || !asItIs ? frameSky(frame.pixels, frame.width, frame.height) : FrameSky{};
    const LevelMap map = levelMap(top, low, high, asItIs, sky);
    const Balance balance = colour ? balanceOf(frame, sky, map.saturatedAt) : Balance{};

    auto levels = std::make_shared<std::vector<IntensityRows::Level>>(frame.pixels.size());
    const double highestUnsaturated = map.maxLevel - 1;
    const auto w = std::size_t(frame.width);
    for (int y = 0; y < frame.height; ++y) {
        const float* in = frame.pixels.data() + std::size_t(y) * w;
        IntensityRows::Level* out = levels->data() + std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const float v = in[x];
            if (v >= map.saturatedAt) {
                out[x] = IntensityRows::Level(map.maxLevel);
                continue;
            }
            float value = v;
            if (colour) {
                const std::size_t s = std::size_t(y % 2) * 2 + x % 2;
                value = (v - balance.sky[s]) * balance.gain[s] + balance.commonSky;
            }
            const double level = (value - map.offset) * map.scale + 0.5;
            out[x] = IntensityRows::Level(level > 0 ? std::min(level, highestUnsaturated) : 0.0);
        }
    }
    return IntensityRows(
        frame.width, frame.height,
        [levels, w](int y, int first, int count, IntensityRows::Level* out) {
            std::copy_n(levels->data() + std::size_t(y) * w + std::size_t(first), count, out);
        },
        map.maxLevel);
}

} // namespace nuvarel::indi
