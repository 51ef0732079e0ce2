#pragma once

#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

// One camera frame as the sensor saw it: grey levels, top row first, no padding.
template <typename Level> struct SensorImage {
    int width = 0;
    int height = 0;
    std::vector<Level> pixels; // width * height, row-major from the top

    Level at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    friend bool operator==(const SensorImage&, const SensorImage&) = default;
};

// 8-bit, as a webcam's frame.
using GreyImage = SensorImage<std::uint8_t>;
// The same frame as a 16-bit camera gives it: grey level x 257, so 255 reads as 65535.
using DeepImage = SensorImage<std::uint16_t>;

} // namespace nuvarel::capture_sim
