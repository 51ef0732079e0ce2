#pragma once

#include "imaging/core/Bitmap.h"

#include <QImage>

namespace nuvarel {

// The bitmap as Qt paints it, one colour per pixel as the pixel reads.
QImage toQImage(const Bitmap& bitmap);

} // namespace nuvarel
