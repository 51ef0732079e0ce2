#pragma once

#include "imaging/core/Picture.h"
#include "imaging/io/ByteSource.h"

namespace nuvarel {

// Reads a Windows icon file into an icon picture (display only).
// Throws ImageError with the user-facing message on failure.
Picture readIcon(ByteSource& source);

} // namespace nuvarel
