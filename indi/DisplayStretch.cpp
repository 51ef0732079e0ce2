// The display stretch: a linear map of a camera frame onto 8 bits, and the frame file.
//
// Focusing wants to see the star, not a pretty picture: a linear stretch keeps the star's
// profile the shape it is (an asinh or histogram stretch would flatten its peak), the sky
// goes black at the median and the peak goes white at the brightest pixel. The frame file
// is written by the capture simulator's own atomic writer (tools/capture_simulator's
// FrameFile, mode Rename); the BMP encoder here adds colour to its grey one.

#include "indi/DisplayStretch.h"

#include "capture_simulator/FrameFile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nuvarel::indi {
namespace {

constexpr std::size_t MedianSamples = 1 << 20;

std::uint8_t level(float value, StretchLevels levels) {
    const float t = (value - levels.black) / (levels.white - levels.black);
    return static_cast<std::uint8_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * 255.0f));
}

void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

} // namespace

StretchLevels stretchLevels(const FitsFrame& frame) {
    if (frame.pixels.empty())
        return {};
    const std::size_t n = frame.pixels.size();
    const std::size_t step = std::max<std::size_t>(1, n / MedianSamples);
    std::vector<float> sample;
    sample.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step)
        sample.push_back(frame.pixels[i]);
    auto middle = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
    std::nth_element(sample.begin(), middle, sample.end());
    StretchLevels levels;
    levels.black = *middle;
    levels.white = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    if (!(levels.white > levels.black))
        levels.white = levels.black + 1.0f;
    return levels;
}

DisplayImage stretchForDisplay(const FitsFrame& frame, StretchLevels levels) {
    DisplayImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.rgb.resize(frame.pixels.size() * 3);
    if (frame.bayer == BayerPattern::None) {
        for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
            const std::uint8_t g = level(frame.pixels[i], levels);
            image.rgb[3 * i] = image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = g;
        }
        return image;
    }
    const ColourFrame colour = debayerForDisplay(frame);
    for (std::size_t i = 0; i < colour.rgb.size(); ++i)
        image.rgb[i] = level(colour.rgb[i], levels);
    return image;
}

std::vector<std::uint8_t> encodeBmp24(const DisplayImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        throw std::invalid_argument("BMP needs a non-empty image whose pixels fill it");
    constexpr std::size_t Headers = 14 + 40;
    const std::size_t stride = (static_cast<std::size_t>(image.width) * 3 + 3) / 4 * 4;
    const std::size_t imageSize = stride * static_cast<std::size_t>(image.height);
    if (Headers + imageSize > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large for a BMP file");

    std::vector<std::uint8_t> out;
    out.reserve(Headers + imageSize);
    out.push_back('B');
    out.push_back('M');
    putU32(out, static_cast<std::uint32_t>(Headers + imageSize));
    putU32(out, 0); // two reserved words
    putU32(out, static_cast<std::uint32_t>(Headers));
    putU32(out, 40); // BITMAPINFOHEADER
    putU32(out, static_cast<std::uint32_t>(image.width));
    putU32(out, static_cast<std::uint32_t>(image.height)); // positive: bottom-up rows
    putU16(out, 1);                                        // planes
    putU16(out, 24);
    putU32(out, 0); // BI_RGB
    putU32(out, static_cast<std::uint32_t>(imageSize));
    putU32(out, 2835); // 72 dpi
    putU32(out, 2835);
    putU32(out, 0);
    putU32(out, 0);
    const std::size_t padding = stride - static_cast<std::size_t>(image.width) * 3;
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* row = image.rgb.data() + static_cast<std::size_t>(y) *
                                                         static_cast<std::size_t>(image.width) * 3;
        for (int x = 0; x < image.width; ++x, row += 3)
            out.insert(out.end(), {row[2], row[1], row[0]}); // BMP stores blue, green, red
        out.insert(out.end(), padding, 0);
    }
    return out;
}

void writeStretchedFrame(const FitsFrame& frame, const std::string& path) {
    const auto bmp = encodeBmp24(stretchForDisplay(frame, stretchLevels(frame)));
    capture_sim::writeFrameFile(path, bmp, {capture_sim::WriteMode::Rename, 0});
}

} // namespace nuvarel::indi
