#pragma once

#include "imaging/core/ColorValue.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// Small picture files for the window's tests, written as a capture program would.
namespace frames {

using PixelFunction = std::function<nuvarel::ColorValue(int x, int y)>;

// A bottom-up 24-bit BMP.
std::vector<std::uint8_t> bmp24(int width, int height, const PixelFunction& pixel);
// A bottom-up 8-bit BMP with a 256-entry grey palette; the pixel's red byte is its grey.
std::vector<std::uint8_t> grey8(int width, int height, const PixelFunction& pixel);

// A black picture with one bright pixel.
std::vector<std::uint8_t> star(int width, int height, int starX, int starY, int brightness);

// Replaces the file's content under the same name.
void write(const QString& path, const std::vector<std::uint8_t>& bytes);

} // namespace frames
