#pragma once

#include "analysis/IntensityRows.h"

namespace nuvarel {

class Bitmap;

// The bitmap's intensities (red bytes), as every analysis reads them: all columns, or only
// those within `reach` of column x. The bitmap must outlive the rows and stay unchanged
// while they are read.
IntensityRows intensityRows(const Bitmap& bitmap);
IntensityRows intensityRows(const Bitmap& bitmap, int x, int reach);

} // namespace nuvarel
