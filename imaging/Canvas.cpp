/*
 * Canvas stores pen colour, width and position in the bitmap's tools, and calls the optional
 * change callback after lineTo and rectangle; the setters and moveTo only change state.
 */
#include "imaging/Canvas.h"

namespace nuvarel {

Canvas::Canvas(Bitmap& bitmap, std::function<void()> changed)
    : bitmap_(bitmap), changed_(std::move(changed)) {}

void Canvas::setPenColor(ColorValue color) { bitmap_.tools().penColor = color; }
void Canvas::setPenWidth(int width) { bitmap_.tools().penWidth = width; }
void Canvas::moveTo(int x, int y) {
    bitmap_.tools().x = x;
    bitmap_.tools().y = y;
}
void Canvas::lineTo(int x, int y) {
    moveTo(x, y);
    notify();
}
void Canvas::rectangle(int, int, int, int) { notify(); }
void Canvas::notify() {
    if (changed_)
        changed_();
}

} // namespace nuvarel
