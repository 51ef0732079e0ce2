#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nuvarel::indi {

// The colour filter grid of a one-shot-colour sensor, as FITS' BAYERPAT names it: the
// colours of the top-left 2 x 2 cell, row by row, with rows counted as they are stored.
enum class BayerPattern { None, RGGB, BGGR, GRBG, GBRG };

// "RGGB" etc.; "" for None.
std::string bayerName(BayerPattern pattern);

// One camera frame as the measurement wants it: grey light values, one float per pixel,
// rows in the order the file stores them (the camera's own read-out order, which is also the
// order the driver numbers its subframe and Bayer offsets in), no padding.
//
// Floats, not 16-bit integers: 32-bit and floating-point cameras keep their values as they
// came (cfitsio already applied BZERO/BSCALE), a 16-bit camera's every value is exact, and
// the star measure works in floating point anyway. The price is 4 bytes a pixel, which the
// size limits below keep bounded.
struct FitsFrame {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;               // width * height, row-major
    BayerPattern bayer = BayerPattern::None; // the grid, already shifted by XBAYROFF/YBAYROFF
    int planes = 1;                          // 3 for an RGB cube, read into grey as the mean

    float at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Limits on what the intake accepts, so a hostile or broken file costs bounded memory.
inline constexpr long long MaxFitsSide = 16384;                        // pixels on either axis
inline constexpr long long MaxFitsPixels = 64LL * 1024 * 1024;         // 256 MB of floats
inline constexpr std::size_t MaxFitsFileBytes = 1024ULL * 1024 * 1024; // the received bytes

// Reads the primary image of a FITS file held in memory, with cfitsio. Accepts NAXIS 2,
// NAXIS 3 with one plane, and NAXIS 3 with three planes (an RGB cube, averaged to grey);
// any BITPIX, with BZERO/BSCALE applied; BAYERPAT (and its offsets) is kept. Non-finite
// floating-point values read as 0. Throws nuvarel::ImageError with a message for anything
// else: bytes that are not FITS, an image past the limits, a header whose data would run
// past the end of the bytes, other axis counts.
FitsFrame readFits(std::span<const std::uint8_t> bytes);

// An interleaved RGB picture (3 floats a pixel) for display.
struct ColourFrame {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

// The red, the mean of the two greens and the blue of the 2 x 2 cell (aligned on even
// coordinates) that holds pixel (x, y); an odd last row or column, which has no whole cell of
// its own, takes the cell before. A frame without a grid (or narrower than a cell) gives the
// pixel's grey three times.
std::array<float, 3> cellColour(const FitsFrame& frame, int x, int y);

// The simplest debayer that keeps the frame's size and coordinates: every pixel takes the red,
// the mean of the two greens and the blue of the 2 x 2 cell (aligned on even coordinates)
// that holds it. Half the resolution in colour, but no colour fringes to mislead focusing.
// A frame without a Bayer grid comes back as grey in all three channels.
ColourFrame debayerForDisplay(const FitsFrame& frame);

} // namespace nuvarel::indi
