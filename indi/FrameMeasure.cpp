#include "indi/FrameMeasure.h"

#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nuvarel::indi {
namespace {

constexpr std::size_t Samples = 1 << 16;

// Levels for the star measure: the sky 5 of its noise levels above black, the brightest
// pixel at the top.
struct Levels {
    float black = 0, scale = 1;
};

Levels levelsFor(const FitsFrame& frame) {
    const std::size_t n = frame.pixels.size();
    const std::size_t step = std::max<std::size_t>(1, n / Samples);
    std::vector<float> sample;
    for (std::size_t i = 0; i < n; i += step)
        sample.push_back(frame.pixels[i]);
    const auto middle = sample.begin() + std::ptrdiff_t(sample.size() / 2);
    std::nth_element(sample.begin(), middle, sample.end());
    const float median = *middle;
    for (float& v : sample)
        v = std::abs(v - median);
    std::nth_element(sample.begin(), middle, sample.end());
    const float sigma = 1.4826f * *middle;
    Levels levels;
    levels.black = median - 5 * sigma;
    const float white = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    levels.scale = white > levels.black ? 255.0f / (white - levels.black) : 1.0f;
    return levels;
}

} // namespace

StarMeasurement measureFrameStar(const FitsFrame& original, int x, int y) {
    const FitsFrame frame = original.bayer == BayerPattern::None ? original : measureImage(original);
    if (frame.pixels.empty())
        return {};
    const Levels levels = levelsFor(frame);
    std::vector<std::uint8_t> grey(frame.pixels.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = std::uint8_t(
            std::clamp(std::lround((frame.pixels[i] - levels.black) * levels.scale), 0L, 255L));
    const IntensityRows rows =
        IntensityRows::fromGrey(frame.width, frame.height, grey.data(), std::size_t(frame.width));
    return measureStar(rows, x, y);
}

} // namespace nuvarel::indi
