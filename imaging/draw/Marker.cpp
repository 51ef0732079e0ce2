#include "imaging/draw/Marker.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nuvarel {
namespace {

// v + by, held within int. A scan point this close to the end of the int range lies far
// outside any bitmap, so the marker paints nothing either way; holding the corners in range
// only keeps the arithmetic defined.
int offset(int v, int by) {
    return int(std::clamp<std::int64_t>(std::int64_t(v) + by, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

} // namespace

void drawMarker(Canvas& canvas, int x, int y) {
    const int left = offset(x, -10), right = offset(x, 10);
    const int top = offset(y, -10), bottom = offset(y, 10);
    canvas.setPenColor(clRed);
    canvas.setPenWidth(3);
    canvas.moveTo(left, top);
    canvas.lineTo(right, top);
    canvas.lineTo(right, bottom);
    canvas.lineTo(left, bottom);
    canvas.lineTo(left, top);
    canvas.lineTo(right, bottom);
    canvas.moveTo(right, top);
    canvas.lineTo(left, bottom);
}

} // namespace nuvarel
