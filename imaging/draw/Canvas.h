#pragma once

#include "imaging/core/Bitmap.h"

#include <functional>

namespace nuvarel {

// Columns left .. right - 1 and rows top .. bottom - 1 of a bitmap.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool isEmpty() const { return left >= right || top >= bottom; }
    // Grows to take in columns x0 .. x1 and rows y0 .. y1 (both included).
    void include(int x0, int y0, int x1, int y1);
};

// Draws on a bitmap with the bitmap's own pen, brush and current position, painting the
// same pixels as the Windows GDI does. Everything outside the bitmap is clipped. After
// each drawing call `changed` runs with the rectangle it painted (empty if it painted
// nothing), so that the control showing the bitmap repaints that much.
class Canvas {
  public:
    using ChangeListener = std::function<void(const PixelRect& painted)>;
    explicit Canvas(Bitmap& bitmap, ChangeListener changed = {});
    // For a listener that only wants to know that a drawing call ran.
    Canvas(Bitmap& bitmap, std::function<void()> changed);

    void setPenColor(ColorValue color);
    void setPenWidth(int width);
    void moveTo(int x, int y);
    // A 1-pixel pen leaves out the end point; a wider pen strokes with round ends and
    // joins, covering it.
    void lineTo(int x, int y);
    // Outlines columns x1 .. x2 - 1 and rows y1 .. y2 - 1 with the pen, fills with the brush.
    void rectangle(int x1, int y1, int x2, int y2);

  private:
    void notify(const PixelRect& painted);

    Bitmap& bitmap_;
    ChangeListener changed_;
};

} // namespace nuvarel
