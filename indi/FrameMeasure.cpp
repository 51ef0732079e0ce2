#include "indi/FrameMeasure.h"

#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvarel::indi {
namespace {

constexpr int Top = 65535;

// The frame's values as levels of 0 .. 65535: a camera's 8-, 12-, 14- and 16-bit values as
// they are (BZERO already applied); values beyond, from deeper or floating-point cameras,
// scaled down to fit. Nothing is stretched: the faint wings keep every level they have.
struct Levels {
    std::vector<IntensityRows::Level> values;
    float offset = 0.0f;
    float scale = 1.0f;
    int levelOf(double value) const {
        return int(std::clamp(std::lround((value - offset) * scale), 0L, long(Top)));
    }
};

Levels levelsOf(const FitsFrame& frame) {
    Levels out;
    const auto [low, high] = std::minmax_element(frame.pixels.begin(), frame.pixels.end());
    out.offset = *low < 0 ? *low : 0.0f;
    out.scale = *high - out.offset > Top ? Top / (*high - out.offset) : 1.0f;
    out.values.resize(frame.pixels.size());
    for (std::size_t i = 0; i < out.values.size(); ++i)
        out.values[i] = IntensityRows::Level(out.levelOf(frame.pixels[i]));
    return out;
}

} // namespace

StarMeasurement measureFrameStar(const FitsFrame& original, int x, int y) {
    const FitsFrame frame =
        original.bayer == BayerPattern::None ? original : measureImage(original);
    if (frame.pixels.empty())
        return {};
    const Levels levels = levelsOf(frame);
    const IntensityRows rows = IntensityRows::fromLevels(
        frame.width, frame.height, levels.values.data(), std::size_t(frame.width), Top);
    return measureStar(rows, x, y);
}

BahtinovMeasure measureFrameBahtinov(const FitsFrame& original, int x, int y, double cameraTop,
                                     const BahtinovOptions& options) {
    const FitsFrame frame =
        original.bayer == BayerPattern::None ? original : measureImage(original);
    if (frame.pixels.empty())
        return {};
    const Levels levels = levelsOf(frame);
    const double cells = original.bayer == BayerPattern::None ? 1.0 : 4.0;
    // A camera that sends more than its depth says (12 bits shifted up to 16, say) has its
    // top where its values end.
    const int highest = *std::max_element(levels.values.begin(), levels.values.end());
    const int top = cameraTop > 0 ? std::max(levels.levelOf(cells * cameraTop), highest) : Top;
    const IntensityRows rows = IntensityRows::fromLevels(
        frame.width, frame.height, levels.values.data(), std::size_t(frame.width), top);
    return measureBahtinov(rows, x, y, options);
}

} // namespace nuvarel::indi
