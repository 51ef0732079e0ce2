// The display stretch: a linear map of a camera frame onto 8 bits, and the frame file.
//
// Focusing wants to see the star, not a pretty picture: a linear stretch keeps the star's
// profile the shape it is (an asinh or histogram stretch would flatten its peak), the sky
// goes black at the median and the peak goes white at the brightest pixel. The frame file
// is written by the capture simulator's own atomic writer (tools/capture_simulator's
// FrameFile, mode Rename); the BMP encoder here adds colour to its grey one.

#include "indi/DisplayStretch.h"

#include "analysis/star/ClippedStats.h"
#include "capture_simulator/FrameFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace nuvarel::indi {
namespace {

// Maps [black, white] onto 0 .. 255, rounding to the nearest level.
class LinearMap {
  public:
    explicit LinearMap(StretchLevels levels)
        : black_(levels.black), scale_(255.0f / (levels.white - levels.black)) {}
    std::uint8_t operator()(float value) const {
        const float v = std::clamp((value - black_) * scale_, 0.0f, 255.0f);
        return static_cast<std::uint8_t>(v + 0.5f);
    }

  private:
    float black_;
    float scale_;
};

void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The sky stays this many of its noise levels above black, so the read-out still sees its
// noise; an unsaturated peak comes out at UnsaturatedTop, so only a saturated one reads 255.
constexpr float SkyBelowBlack = 4.0f;
constexpr float UnsaturatedTop = 250.0f;

} // namespace

StretchLevels stretchLevels(const FitsFrame& frame, float saturation) {
    if (frame.pixels.empty())
        return {};
    const FrameSky sky = frameSky(frame.pixels, frame.width, frame.height);
    const auto median = float(sky.level);
    const auto noise = float(sky.noise);
    const float lowest = *std::min_element(frame.pixels.begin(), frame.pixels.end());
    const float brightest = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    StretchLevels levels;
    levels.black = std::max(lowest, median - SkyBelowBlack * noise);
    if (saturation > 0 && brightest >= saturation)
        levels.white = saturation;
    else
        levels.white = levels.black + (brightest - levels.black) * 255.0f / UnsaturatedTop;
    if (!(levels.white > levels.black))
        levels.white = levels.black + 1.0f;
    return levels;
}

DisplayImage stretchForDisplay(const FitsFrame& frame, StretchLevels levels) {
    const LinearMap map(levels);
    DisplayImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.rgb.resize(frame.pixels.size() * 3);
    if (frame.bayer == BayerPattern::None) {
        for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
            const std::uint8_t g = map(frame.pixels[i]);
            image.rgb[3 * i] = image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = g;
        }
        return image;
    }
    // One colour per 2 x 2 cell (cellColour), stretched once and written to the cell's pixels.
    const auto width = static_cast<std::size_t>(frame.width);
    for (int y0 = 0; y0 < frame.height; y0 += 2) {
        for (int x0 = 0; x0 < frame.width; x0 += 2) {
            const std::array<float, 3> c = cellColour(frame, x0, y0);
            const std::uint8_t rgb[3] = {map(c[0]), map(c[1]), map(c[2])};
            for (int y = y0; y < std::min(y0 + 2, frame.height); ++y) {
                for (int x = x0; x < std::min(x0 + 2, frame.width); ++x) {
                    std::uint8_t* px =
                        image.rgb.data() +
                        (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
                    px[0] = rgb[0];
                    px[1] = rgb[1];
                    px[2] = rgb[2];
                }
            }
        }
    }
    return image;
}

std::vector<std::uint8_t> encodeBmp24(const DisplayImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
        throw std::invalid_argument("BMP needs a non-empty image whose pixels fill it");
    constexpr std::size_t Headers = 14 + 40;
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t stride = (width * 3 + 3) / 4 * 4;
    const std::size_t imageSize = stride * static_cast<std::size_t>(image.height);
    if (Headers + imageSize > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large for a BMP file");

    // Little-endian fields at their offsets; the row padding stays zero.
    std::vector<std::uint8_t> out(Headers + imageSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    put(out, 2, static_cast<std::uint32_t>(Headers + imageSize), 4);
    put(out, 10, static_cast<std::uint32_t>(Headers), 4); // after two reserved words
    put(out, 14, 40, 4);                                  // BITMAPINFOHEADER
    put(out, 18, static_cast<std::uint32_t>(image.width), 4);
    put(out, 22, static_cast<std::uint32_t>(image.height), 4); // positive: bottom-up rows
    put(out, 26, 1, 2);                                        // planes
    put(out, 28, 24, 2);
    put(out, 30, 0, 4); // BI_RGB
    put(out, 34, static_cast<std::uint32_t>(imageSize), 4);
    put(out, 38, 2835, 4); // 72 dpi
    put(out, 42, 2835, 4);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        std::uint8_t* to =
            out.data() + Headers + static_cast<std::size_t>(image.height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x, from += 3, to += 3) {
            to[0] = from[2]; // BMP stores blue, green, red
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    return out;
}

DisplayImage stretchedFrame(const FitsFrame& frame, float saturation) {
    return stretchForDisplay(frame, stretchLevels(frame, saturation));
}

void writeDisplayImage(const DisplayImage& image, const std::string& path) {
    capture_sim::writeFrameFile(path, encodeBmp24(image), {capture_sim::WriteMode::Rename, 0});
}

void writeStretchedFrame(const FitsFrame& frame, const std::string& path, float saturation) {
    writeDisplayImage(stretchedFrame(frame, saturation), path);
}

} // namespace nuvarel::indi
