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

// Black four noise levels below the sky (the frame's sky level and noise, frameSky in
// ClippedStats.h: a bounded sample taken in whole colour cells), so the sky keeps its noise
// for the focus read-out to measure; the brightest pixel at 250, so the star's peak is never
// clipped however faint it is, and only a pixel at the camera's `saturation` (its top value;
// 0 when it is not known) shows as 255, which the read-out calls saturated. A flat frame gets
// a white point one above black, so it shows black.
StretchLevels stretchLevels(const FitsFrame& frame, float saturation = 0);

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

// The frame as shown: stretchLevels, then stretchForDisplay.
DisplayImage stretchedFrame(const FitsFrame& frame, float saturation = 0);

// Puts the picture at `path` as a 24-bit BMP: written to a temporary file beside it and renamed
// over it, so a reader (Nuvarel's timer) finds the old frame or the new one, never a part.
// Throws std::system_error naming the file on failure.
void writeDisplayImage(const DisplayImage& image, const std::string& path);

// Both at once.
void writeStretchedFrame(const FitsFrame& frame, const std::string& path, float saturation = 0);

} // namespace nuvarel::indi
