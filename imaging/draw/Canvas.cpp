#include "imaging/draw/Canvas.h"

#include "imaging/draw/LineRaster.h"

#include <algorithm>
#include <cstdint>

namespace nuvarel {
namespace {

using i64 = std::int64_t;

// Paints runs handed over by the rasteriser in one raw pixel value.
SpanSink painter(Bitmap& bitmap, std::uint32_t raw, PixelRect& painted) {
    return [&bitmap, raw, &painted](int y, int x0, int x1) {
        bitmap.putRawRun(y, x0, x1, raw);
        painted.include(x0, y, x1, y);
    };
}

// Fills columns x0 .. x1 and rows y0 .. y1 (both included), clipped to the bitmap.
void fillBox(Bitmap& bitmap, i64 x0, i64 y0, i64 x1, i64 y1, std::uint32_t raw,
             PixelRect& painted) {
    x0 = std::max<i64>(x0, 0);
    y0 = std::max<i64>(y0, 0);
    x1 = std::min<i64>(x1, i64(bitmap.width()) - 1);
    y1 = std::min<i64>(y1, i64(bitmap.height()) - 1);
    if (x0 > x1 || y0 > y1)
        return;
    for (i64 y = y0; y <= y1; ++y)
        bitmap.putRawRun(int(y), int(x0), int(x1), raw);
    painted.include(int(x0), int(y0), int(x1), int(y1));
}

} // namespace

void PixelRect::include(int x0, int y0, int x1, int y1) {
    if (isEmpty()) {
        *this = {x0, y0, x1 + 1, y1 + 1};
        return;
    }
    left = std::min(left, x0);
    top = std::min(top, y0);
    right = std::max(right, x1 + 1);
    bottom = std::max(bottom, y1 + 1);
}

Canvas::Canvas(Bitmap& bitmap, ChangeListener changed)
    : bitmap_(bitmap), changed_(std::move(changed)) {}

Canvas::Canvas(Bitmap& bitmap, std::function<void()> changed)
    : Canvas(bitmap, [changed = std::move(changed)](const PixelRect&) {
          if (changed)
              changed();
      }) {}

void Canvas::setPenColor(ColorValue color) {
    bitmap_.tools().penColor = color;
}
void Canvas::setPenWidth(int width) {
    bitmap_.tools().penWidth = width;
}
void Canvas::moveTo(int x, int y) {
    bitmap_.tools().x = x;
    bitmap_.tools().y = y;
}

void Canvas::lineTo(int x, int y) {
    DrawingTools& tools = bitmap_.tools();
    const ClipBox clip{bitmap_.width(), bitmap_.height()};
    PixelRect painted;
    const SpanSink paint = painter(bitmap_, bitmap_.encode(tools.penColor), painted);
    // GDI draws widths 0 and 1 (and, here, anything below) as the 1-pixel cosmetic pen.
    if (tools.penWidth <= 1)
        rasterThinLine(tools.x, tools.y, x, y, clip, paint);
    else
        rasterWideLine(tools.x, tools.y, x, y, tools.penWidth, clip, paint);
    moveTo(x, y);
    notify(painted);
}

void Canvas::rectangle(int x1, int y1, int x2, int y2) {
    // GDI orders the corners first; a rectangle without inside paints nothing.
    const i64 left = std::min(x1, x2), right = std::max(x1, x2);
    const i64 top = std::min(y1, y2), bottom = std::max(y1, y2);
    PixelRect painted;
    if (left < right && top < bottom) {
        const DrawingTools& tools = bitmap_.tools();
        const std::uint32_t pen = bitmap_.encode(tools.penColor);
        fillBox(bitmap_, left + 1, top + 1, right - 2, bottom - 2, bitmap_.encode(tools.brushColor),
                painted);
        if (tools.penWidth <= 1) {
            // The border is the outermost ring of [left, right) x [top, bottom).
            fillBox(bitmap_, left, top, right - 1, top, pen, painted);
            fillBox(bitmap_, left, bottom - 1, right - 1, bottom - 1, pen, painted);
            fillBox(bitmap_, left, top, left, bottom - 1, pen, painted);
            fillBox(bitmap_, right - 1, top, right - 1, bottom - 1, pen, painted);
        } else {
            // A wider pen strokes the same ring's centre line, round joins at the corners.
            const ClipBox clip{bitmap_.width(), bitmap_.height()};
            const SpanSink paint = painter(bitmap_, pen, painted);
            const int l = int(left), t = int(top), r = int(right - 1), b = int(bottom - 1);
            rasterWideLine(l, t, r, t, tools.penWidth, clip, paint);
            rasterWideLine(r, t, r, b, tools.penWidth, clip, paint);
            rasterWideLine(r, b, l, b, tools.penWidth, clip, paint);
            rasterWideLine(l, b, l, t, tools.penWidth, clip, paint);
        }
    }
    notify(painted);
}

void Canvas::notify(const PixelRect& painted) {
    if (changed_)
        changed_(painted);
}

} // namespace nuvarel
