#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nuvarel {

// Background level and noise of a patch of sky that may hold some star light, by iterated
// sigma clipping as in Source Extractor (E. Bertin & S. Arnouts, "SExtractor: Software for
// source extraction", A&AS 117, 393-404, 1996, section 3.1) and its library form SEP:
//
//     repeat: m = median of the kept values, s = their standard deviation;
//             keep only the values within m +- 3 s
//     until the kept set no longer changes.
//
// In the first round s is 1.4826 times the median absolute deviation (at least one bin), the
// robust estimate of a normal distribution's sigma, so that a patch with much star light in
// it does not keep all of it behind an inflated standard deviation.
//
// The level is then the mean of the kept values and the noise their standard deviation.
// Star light, hot pixels and neighbouring stars lie far above the sky and are clipped away
// as long as they cover less than half of the patch. The values come as a histogram (bin i
// counts the values equal to i), so each round costs one pass over the bins, whatever the
// number of pixels.
struct ClippedStats {
    double mean = 0.0;  // the background level, in bin units
    double sigma = 0.0; // the noise, one standard deviation
    std::uint32_t kept = 0;
    std::uint32_t clippedHigh = 0; // values above the kept range: light standing out
};

ClippedStats clippedStats(std::span<const std::uint32_t> histogram);

// The pieces the clipping is made of, for measures that want a plain robust level and noise.

// A normal distribution's sigma is 1.4826 times its median absolute deviation (MAD), the
// consistent estimate (P. J. Rousseeuw & C. Croux, JASA 88, 1273-1283, 1993).
inline constexpr double MadToSigma = 1.4826;

// The median of the histogram's values with each bin's values spread evenly over
// i - 0.5 .. i + 0.5: the textbook median of grouped data, interpolated within its class,
// which moves smoothly with the data rather than in whole bins. 0 for an empty histogram.
double groupedMedian(std::span<const std::uint32_t> histogram);

// The median of |value - centre| over the histogram's values; any centre, not only a bin.
double medianDeviation(std::span<const std::uint32_t> histogram, double centre);

// The sky of a whole frame, for the frame path (a camera frame's balance, levels and display
// stretch, and the search for a star to focus on): the median of a sample as the level and
// 1.4826 times the median absolute deviation as the noise. In a star field the stars cover a
// tiny part of the frame, so neither moves with them.
//
// The sample is taken in whole 2 x 2 cells (aligned on even coordinates) on a grid of cells
// spread evenly over the rows and the columns, so every site of a colour sensor's grid is
// sampled alike whatever the frame's width: a stride in pixels would meet only some sites
// when it is even, as it is for most sensors' widths. Each site's own level comes with it;
// the noise is the deviation from each value's own site. At most `cells` cells are read, which
// bounds the cost on large frames and moves the median by far less than the noise.
struct FrameSky {
    std::array<double, 4> site{}; // the level of the site (x % 2, y % 2) at (y % 2) * 2 + x % 2
    double level = 0.0;           // the median of the whole sample
    double noise = 0.0;           // 1.4826 times the median absolute deviation
};

inline constexpr std::size_t FrameSkyCells = 1 << 16;

// `pixels` holds width * height values, row by row. A frame narrower or lower than a cell is
// read pixel by pixel.
FrameSky frameSky(std::span<const float> pixels, int width, int height,
                  std::size_t cells = FrameSkyCells);

} // namespace nuvarel
