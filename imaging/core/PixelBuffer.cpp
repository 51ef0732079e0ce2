#include "imaging/core/PixelBuffer.h"

#include "imaging/core/ImageError.h"

#include <cstdlib>

namespace nuvarel {

PixelBuffer::PixelBuffer(std::size_t size) : size_(size) {
    if (size == 0)
        return;
    bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!bytes_)
        throw ImageError(messages::outOfMemory());
}

// A reader that overwrites the whole buffer would pay twice with calloc: once for the
// zeroing (glibc clears reused heap memory) and once for its own copy.
PixelBuffer::PixelBuffer(std::size_t size, Uninitialized) : size_(size) {
    if (size == 0)
        return;
    bytes_.reset(static_cast<std::uint8_t*>(std::malloc(size)));
    if (!bytes_)
        throw ImageError(messages::outOfMemory());
}

void PixelBuffer::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

} // namespace nuvarel
