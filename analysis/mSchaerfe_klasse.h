#pragma once

#include <cstdint>

namespace nuvarel {
class Surface;
}

// The brightest-pixel search. Its result is never reset, so every search starts from the
// best pixel of all earlier ones and moves only to a pixel strictly brighter than that.
class Schaerfe {
  public:
    Schaerfe();
    virtual ~Schaerfe() = default;

    // Walks columns 0 .. width - 1 and, within each, rows 0 .. height - 1 of the surface;
    // the first pixel in that order that is brighter than the stored maximum becomes the
    // result. Points outside the surface's bitmap read 255.
    virtual void FindBrightest(std::int32_t width, std::int32_t height, nuvarel::Surface& image);
    virtual std::int32_t MaxValue() const { return FMaxValue; }
    virtual std::int32_t MaxX() const { return FMaxX; }
    virtual std::int32_t MaxY() const { return FMaxY; }

  private:
    std::int32_t FMaxValue;
    std::int32_t FMaxY;
    std::int32_t FMaxX;
};
