/*
 * readMetafile throws ImageError with the invalid-metafile message for every input.
 */
#include "imaging/MetafileReader.h"

#include "imaging/ImageError.h"

namespace nuvarel {

Picture readMetafile(ByteSource&) { throw ImageError(messages::invalidMetafile()); }

} // namespace nuvarel
