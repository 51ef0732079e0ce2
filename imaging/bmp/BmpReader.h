#pragma once

#include "imaging/core/Bitmap.h"
#include "imaging/io/ByteSource.h"

namespace nuvarel {

// Reads a Windows BMP file. Throws ImageError with the user-facing message on failure.
Bitmap readBmp(ByteSource& source);

} // namespace nuvarel
