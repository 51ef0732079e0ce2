/*
 * readIcon throws ImageError with the invalid-icon message for every input.
 */
#include "imaging/IconReader.h"

#include "imaging/ImageError.h"

namespace nuvarel {

Picture readIcon(ByteSource&) { throw ImageError(messages::invalidIcon()); }

} // namespace nuvarel
