#pragma once

#include "imaging/core/Bitmap.h"

#include <functional>

namespace nuvarel {

// Draws on a bitmap with the bitmap's own pen, brush and current position, painting the
// same pixels as the Windows GDI does. Everything outside the bitmap is clipped. After
// each drawing call `changed` runs, so that the control showing the bitmap repaints.
class Canvas {
  public:
    explicit Canvas(Bitmap& bitmap, std::function<void()> changed = {});

    void setPenColor(ColorValue color);
    void setPenWidth(int width);
    void moveTo(int x, int y);
    // A 1-pixel pen leaves out the end point; a wider pen strokes with round ends and
    // joins, covering it.
    void lineTo(int x, int y);
    // Outlines columns x1 .. x2 - 1 and rows y1 .. y2 - 1 with the pen, fills with the brush.
    void rectangle(int x1, int y1, int x2, int y2);

  private:
    void notify();

    Bitmap& bitmap_;
    std::function<void()> changed_;
};

} // namespace nuvarel
