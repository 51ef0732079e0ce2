#pragma once

#include "imaging/core/Surface.h"

#include <cstdint>

namespace nuvarel {

// Whether a freshly loaded frame differs from the shown picture, judged the cheap way the
// timer can afford ten times a second: only the red components of two sample points, the
// scan point and the point 8 pixels right and down from it. The second pair is read only
// when the first agrees. Reads through the surfaces, so a point outside a picture reads 255
// and an icon or metafile refuses.
bool frameChanged(Surface& shown, Surface& fresh, std::int32_t scanX, std::int32_t scanY);

} // namespace nuvarel
