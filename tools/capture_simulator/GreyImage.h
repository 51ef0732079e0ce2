#pragma once

#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

// One camera frame as the sensor saw it: 8-bit grey levels, top row first, no padding.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height, row-major from the top

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    friend bool operator==(const GreyImage&, const GreyImage&) = default;
};

// The same frame as a 16-bit camera gives it: grey level x 257, so 255 reads as 65535.
struct DeepImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels; // width * height, row-major from the top

    std::uint16_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    friend bool operator==(const DeepImage&, const DeepImage&) = default;
};

} // namespace nuvarel::capture_sim
