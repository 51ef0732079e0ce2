#include "indi/FrameRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace nuvarel::indi {
namespace {

constexpr int Top = 65535;
constexpr std::size_t SkySamples = 1 << 18; // per site: enough for a median good to a level
constexpr float MadToSigma = 1.4826f;
constexpr float StarCellSigmas = 10; // a cell this far above the sky holds a star's light

float medianOf(std::vector<float>& values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A colour sensor's frame as grey at full resolution. Each of the colour grid's four sites
// has its own sky and sees a star through its own filter: its values are moved to a common
// sky and scaled so that the stars' light comes out alike on all four. A star then looks as
// a grey camera would see it, so its HFD neither jumps with the grid nor widens, as summing
// each 2 x 2 cell would widen it. The stars' light is read from the grid's cells that stand
// well above the sky, the same cells for every site. A pixel at the camera's `top` stays
// there, still saturated.
FitsFrame balancedSites(const FitsFrame& frame, double top) {
    FitsFrame out = frame;
    out.bayer = BayerPattern::None;
    const int w = frame.width, h = frame.height;
    if (w < 2 || h < 2)
        return out;
    auto site = [](int x, int y) { return (y % 2) * 2 + x % 2; };

    std::array<float, 4> sky{};
    float sigma = 0;
    {
        const std::size_t step = std::max<std::size_t>(1, frame.pixels.size() / 4 / SkySamples);
        std::array<std::vector<float>, 4> samples;
        std::size_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (n++ % step == 0)
                    samples[std::size_t(site(x, y))].push_back(frame.at(x, y));
        for (std::size_t s = 0; s < 4; ++s)
            sky[s] = medianOf(samples[s]);
        std::vector<float> deviations;
        for (std::size_t s = 0; s < 4; ++s)
            for (float v : samples[s])
                deviations.push_back(std::abs(v - sky[s]));
        sigma = MadToSigma * medianOf(deviations);
    }

    std::array<double, 4> light{};
    const float threshold = StarCellSigmas * 2 * std::max(sigma, 0.5f); // 4 pixels' noise
    for (int y = 0; y + 1 < h; y += 2)
        for (int x = 0; x + 1 < w; x += 2) {
            const std::array<float, 4> above = {
                frame.at(x, y) - sky[std::size_t(site(x, y))],
                frame.at(x + 1, y) - sky[std::size_t(site(x + 1, y))],
                frame.at(x, y + 1) - sky[std::size_t(site(x, y + 1))],
                frame.at(x + 1, y + 1) - sky[std::size_t(site(x + 1, y + 1))]};
            if (above[0] + above[1] + above[2] + above[3] > threshold)
                for (int i = 0; i < 4; ++i)
                    light[std::size_t(site(x + i % 2, y + i / 2))] += above[std::size_t(i)];
        }
    std::array<float, 4> gain{1, 1, 1, 1};
    if (std::all_of(light.begin(), light.end(), [](double l) { return l > 0; })) {
        const double mean = (light[0] + light[1] + light[2] + light[3]) / 4;
        for (std::size_t s = 0; s < 4; ++s)
            gain[s] = float(mean / light[s]);
    }
    const float commonSky = (sky[0] + sky[1] + sky[2] + sky[3]) / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float v = frame.pixels[i];
            const auto s = std::size_t(site(x, y));
            out.pixels[i] = top > 0 && v >= top ? float(top) : (v - sky[s]) * gain[s] + commonSky;
        }
    return out;
}

} // namespace

IntensityRows frameRows(const FitsFrame& original, double top) {
    // A grey frame is read where it lies; only a colour one is made anew.
    std::optional<FitsFrame> balanced;
    if (original.bayer != BayerPattern::None)
        balanced = balancedSites(original, top);
    const FitsFrame& frame = balanced ? *balanced : original;
    auto levels = std::make_shared<std::vector<IntensityRows::Level>>(frame.pixels.size());
    int maxLevel = Top;
    if (!frame.pixels.empty()) {
        const auto [low, high] = std::minmax_element(frame.pixels.begin(), frame.pixels.end());
        const float offset = *low < 0 ? *low : 0.0f;
        const float scale = *high - offset > Top ? Top / (*high - offset) : 1.0f;
        const auto levelOf = [&](double value) {
            return int(std::clamp(std::lround((value - offset) * scale), 0L, long(Top)));
        };
        for (std::size_t i = 0; i < levels->size(); ++i)
            (*levels)[i] = IntensityRows::Level(levelOf(frame.pixels[i]));
        // A camera that sends more than its depth says (12 bits shifted up to 16, say) has its
        // top where its values end.
        if (top > 0)
            maxLevel = std::max(levelOf(top), levelOf(*high));
    }
    const auto width = std::size_t(frame.width);
    return IntensityRows(
        frame.width, frame.height,
        [levels, width](int y, int first, int count, IntensityRows::Level* out) {
            std::copy_n(levels->data() + std::size_t(y) * width + std::size_t(first), count, out);
        },
        maxLevel);
}

} // namespace nuvarel::indi
