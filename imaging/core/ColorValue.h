#pragma once

#include <cstdint>

namespace nuvarel {

// A colour as the drawing layer passes it around: 0x00BBGGRR, red in the low byte.
using ColorValue = std::uint32_t;

inline constexpr ColorValue clBlack = 0x000000;
inline constexpr ColorValue clRed = 0x0000FF;
inline constexpr ColorValue clGreen = 0x008000;
inline constexpr ColorValue clBlue = 0xFF0000;
inline constexpr ColorValue clWhite = 0xFFFFFF;

// What a pixel read outside a bitmap answers; its low byte makes such points read 255.
inline constexpr ColorValue InvalidColor = 0xFFFFFFFF;

constexpr ColorValue rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return ColorValue(r) | ColorValue(g) << 8 | ColorValue(b) << 16;
}
constexpr std::uint8_t redOf(ColorValue c) {
    return std::uint8_t(c);
}
constexpr std::uint8_t greenOf(ColorValue c) {
    return std::uint8_t(c >> 8);
}
constexpr std::uint8_t blueOf(ColorValue c) {
    return std::uint8_t(c >> 16);
}

} // namespace nuvarel
