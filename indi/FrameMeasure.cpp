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
std::vector<IntensityRows::Level> levelsOf(const FitsFrame& frame) {
    const auto [low, high] = std::minmax_element(frame.pixels.begin(), frame.pixels.end());
    const float offset = *low < 0 ? *low : 0.0f;
    const float scale = *high - offset > Top ? Top / (*high - offset) : 1.0f;
    std::vector<IntensityRows::Level> levels(frame.pixels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = IntensityRows::Level(
            std::clamp(std::lround((frame.pixels[i] - offset) * scale), 0L, long(Top)));
    return levels;
}

} // namespace

StarMeasurement measureFrameStar(const FitsFrame& original, int x, int y) {
    const FitsFrame frame =
        original.bayer == BayerPattern::None ? original : measureImage(original);
    if (frame.pixels.empty())
        return {};
    const std::vector<IntensityRows::Level> levels = levelsOf(frame);
    const IntensityRows rows = IntensityRows::fromLevels(frame.width, frame.height, levels.data(),
                                                         std::size_t(frame.width), Top);
    return measureStar(rows, x, y);
}

} // namespace nuvarel::indi
