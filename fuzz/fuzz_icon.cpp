// libFuzzer entry point for the icon reader: any bytes give an icon picture or an
// ImageError with one of the product's messages.

#include "PictureReaderFuzzing.h"
#include "imaging/core/ImageError.h"
#include "imaging/icon/IconReader.h"
#include "imaging/io/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    startQuietGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzPictureReader(nuvarel::readIcon, data, size);
}
