#pragma once

#include "imaging/core/Surface.h"
#include "imaging/draw/Canvas.h"

#include <cstdint>

namespace nuvarel {

// The intensity diagram: one bar per picture column of the row through the scan point,
// standing on the bottom row, as high as the pixel's intensity.
inline constexpr int DiagramWidth = 300;
inline constexpr int DiagramHeight = 256;

// Paints the whole diagram white.
void clearDiagram(Canvas& diagram);

// Draws the profile through (scanX, scanY) with the diagram's current pen: the left half
// from the scan point outwards, then the right half, then the scan point itself. Every
// value read is handed to `onRead` as it is read, so a caller that keeps the last
// intensity sees it even when a later read fails. Returns the scan point's intensity.
template <class OnRead>
int scanProfile(Surface& picture, Canvas& diagram, std::int32_t scanX, std::int32_t scanY,
                OnRead onRead);

void drawBar(Canvas& diagram, int column, int value);

template <class OnRead>
int scanProfile(Surface& picture, Canvas& diagram, std::int32_t scanX, std::int32_t scanY,
                OnRead onRead) {
    const int half = DiagramWidth / 2;
    auto read = [&](std::int64_t x) {
        const int v = picture.readIntensity(x, scanY);
        onRead(v);
        return v;
    };
    for (int i = 1; i <= half; ++i)
        drawBar(diagram, half - i, read(std::int64_t(scanX) - i));
    for (int i = 1; i <= half; ++i)
        drawBar(diagram, half + i, read(std::int64_t(scanX) + i));
    const int v = read(scanX);
    drawBar(diagram, half, v);
    return v;
}

} // namespace nuvarel
