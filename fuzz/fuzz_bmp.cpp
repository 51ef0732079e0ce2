// libFuzzer entry point for the BMP reader: any bytes give a bitmap or an ImageError with
// one of the product's messages. Anything else (a sanitizer report, another exception, a
// hang, an allocation past -malloc_limit_mb) is a bug in the reader.

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/io/ByteSource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvarel::MemorySource source({data, size});
    try {
        const nuvarel::Bitmap bitmap = nuvarel::readBmp(source);
        // Every pixel the bitmap claims is there to be read.
        volatile std::uint32_t sink = 0;
        for (int y = 0; y < bitmap.height() && y < 64; ++y)
            for (int x = 0; x < bitmap.width() && x < 64; ++x)
                sink = sink + bitmap.pixel(x, y);
        if (!bitmap.isEmpty())
            sink = sink + bitmap.pixel(bitmap.width() - 1, bitmap.height() - 1);
    } catch (const nuvarel::ImageError&) {
    }
    return 0;
}
