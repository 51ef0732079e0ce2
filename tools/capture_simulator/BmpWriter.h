#pragma once

#include "capture_simulator/GreyImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

// File header (14 bytes) + BITMAPINFOHEADER (40 bytes), before any palette.
inline constexpr std::size_t BmpHeadersSize = 14 + 40;

bool isSupportedBmpDepth(int bitsPerPixel);

// Bytes in one stored row: every row is padded to a multiple of 4 bytes.
std::size_t bmpRowStride(int width, int bitsPerPixel);

// Offset of the pixel data: the headers plus, for 8 bits, the 256-entry grey palette.
std::size_t bmpPixelOffset(int bitsPerPixel);

// A complete uncompressed BMP file, rows stored bottom-up. 8 bits store the grey level as a
// palette index into 256 greys; 24 and 32 bits store it in blue, green and red alike (the
// fourth byte of a 32-bit pixel is 0, as BI_RGB asks). Throws std::invalid_argument for any
// other depth or an empty image.
std::vector<std::uint8_t> encodeBmp(const GreyImage& image, int bitsPerPixel);

} // namespace nuvarel::capture_sim
