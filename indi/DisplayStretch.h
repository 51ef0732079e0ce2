#pragma once

#include "indi/FitsFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nuvarel::indi {

// Where a linear stretch puts black and white.
struct StretchLevels {
    float black = 0; // at or below: 0
    float white = 1; // at or above: 255
};

// Black at the median of the frame (the sky, in a star field: stars cover a tiny part of
// it), white at its brightest pixel, so the star's peak is never clipped however faint it
// is. The median is taken over at most about a million evenly spread pixels, which keeps the
// cost bounded on large frames and moves it by far less than one output level. A frame
// whose brightest pixel is its median gets a white point one above, so it shows black.
StretchLevels stretchLevels(const FitsFrame& frame);

// An 8-bit picture, 3 bytes a pixel (red, green, blue), rows from the top.
struct DisplayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Maps [black, white] linearly onto 0 .. 255. A Bayer frame is debayered to colour (the
// levels apply to all three channels alike, so the colours keep their balance); a grey frame
// gives grey.
DisplayImage stretchForDisplay(const FitsFrame& frame, StretchLevels levels);

// A complete 24-bit uncompressed BMP, rows stored bottom-up as BMP wants.
std::vector<std::uint8_t> encodeBmp24(const DisplayImage& image);

// Stretches the frame and puts it at `path` as a 24-bit BMP: written to a temporary file
// beside it and renamed over it, so a reader (Nuvarel's timer) finds the old frame or the new
// one, never a part. Throws std::system_error naming the file on failure.
void writeStretchedFrame(const FitsFrame& frame, const std::string& path);

} // namespace nuvarel::indi
