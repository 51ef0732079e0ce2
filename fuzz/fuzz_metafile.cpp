// libFuzzer entry point for the metafile reader and its record player: any bytes give a
// metafile picture or an ImageError with one of the product's messages, in bounded time.

#include "PictureReaderFuzzing.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/ByteSource.h"
#include "imaging/metafile/MetafileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    startQuietGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzPictureReader(nuvarel::readMetafile, data, size);
}
