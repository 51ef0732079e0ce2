#pragma once

#include "imaging/ByteSource.h"
#include "imaging/Picture.h"

namespace nuvarel {

// Reads an enhanced metafile, or a placeable Windows metafile, into a metafile picture
// (display only). Throws ImageError with the user-facing message on failure.
Picture readMetafile(ByteSource& source);

} // namespace nuvarel
