#pragma once

#include "imaging/ByteSource.h"
#include "imaging/Picture.h"

namespace nuvarel {

// Reads a Windows icon file into an icon picture (display only).
// Throws ImageError with the user-facing message on failure.
Picture readIcon(ByteSource& source);

} // namespace nuvarel
