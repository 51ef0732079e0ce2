/*
 * drawMarker strokes, in red with a pen width of 3, a 20 by 20 square centred on (x, y) and both
 * its diagonals.
 */
#include "imaging/Marker.h"

namespace nuvarel {

void drawMarker(Canvas& canvas, int x, int y) {
    canvas.setPenColor(clRed);
    canvas.setPenWidth(3);
    canvas.moveTo(x - 10, y - 10);
    canvas.lineTo(x + 10, y - 10);
    canvas.lineTo(x + 10, y + 10);
    canvas.lineTo(x - 10, y + 10);
    canvas.lineTo(x - 10, y - 10);
    canvas.lineTo(x + 10, y + 10);
    canvas.moveTo(x + 10, y - 10);
    canvas.lineTo(x - 10, y + 10);
}

} // namespace nuvarel
