#pragma once

#include "analysis/IntensityRows.h"

namespace nuvarel {

class Bitmap;

// The bitmap's intensities (red bytes), as every analysis reads them. The bitmap must
// outlive the rows and stay unchanged while they are read.
IntensityRows intensityRows(const Bitmap& bitmap);

} // namespace nuvarel
