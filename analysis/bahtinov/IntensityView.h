#pragma once

// A read-only view of 8-bit intensities, so the star measures work on any pixel memory (a
// picture's red bytes, a simulator's grey frame, a test's array) without knowing its source.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvarel {

struct IntensityView {
    const std::uint8_t* pixels = nullptr; // row 0 at the top
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes from one row to the next

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::uint8_t at(int x, int y) const { return pixels[y * stride + x]; }
};

// A copied piece of a larger picture: its pixels plus where its top-left corner sat.
struct IntensityPatch {
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height, rows from the top

    IntensityView view() const { return {pixels.data(), width, height, width}; }
};

} // namespace nuvarel
