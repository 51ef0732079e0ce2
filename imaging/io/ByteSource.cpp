/*
 * Copies bytes out of an in-memory span, clipped to the span's end.
 */
#include "imaging/io/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace nuvarel {

std::size_t MemorySource::readAt(std::uint64_t offset, void* destination, std::size_t count) {
    if (offset >= bytes_.size())
        return 0;
    // Example: with 10 bytes, offset 8 and count 4, only 2 bytes are copied.
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    if (n > 0)
        std::memcpy(destination, bytes_.data() + offset, n);
    return n;
}

} // namespace nuvarel
