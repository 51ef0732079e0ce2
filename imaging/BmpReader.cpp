/*
 * readBmp throws ImageError with the invalid-bitmap message for any input.
 */
#include "imaging/BmpReader.h"

#include "imaging/ImageError.h"

namespace nuvarel {

Bitmap readBmp(ByteSource&) { throw ImageError(messages::invalidBitmap()); }

} // namespace nuvarel
