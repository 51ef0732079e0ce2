#pragma once

#include "imaging/Bitmap.h"
#include "imaging/ByteSource.h"

namespace nuvarel {

// Reads a Windows BMP file. Throws ImageError with the user-facing message on failure.
Bitmap readBmp(ByteSource& source);

} // namespace nuvarel
