/*
 * Holds a zero-filled byte buffer from calloc, released through free, and throws the out-of-memory
 * ImageError when allocation fails.
 */
#include "imaging/PixelBuffer.h"

#include "imaging/ImageError.h"

#include <cstdlib>

namespace nuvarel {

PixelBuffer::PixelBuffer(std::size_t size) : size_(size) {
    // A size of 0 allocates nothing and leaves the buffer null.
    if (size == 0)
        return;
    bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!bytes_)
        throw ImageError(messages::outOfMemory());
}

void PixelBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

} // namespace nuvarel
