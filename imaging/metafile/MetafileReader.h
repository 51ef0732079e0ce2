#pragma once

#include "imaging/core/Picture.h"
#include "imaging/io/ByteSource.h"

namespace nuvarel {

// Reads an enhanced metafile, or a placeable Windows metafile, into a metafile picture
// (display only). Throws ImageError with the user-facing message on failure.
Picture readMetafile(ByteSource& source);

} // namespace nuvarel
