#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nuvarel {

// Zero-filled pixel memory. It comes from calloc so that a large bitmap whose file holds
// few bytes costs only the pages that are actually written.
class PixelBuffer {
  public:
    // Asks for memory that is not zeroed, for a writer that fills every byte itself.
    struct Uninitialized {};

    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size);
    PixelBuffer(std::size_t size, Uninitialized);

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
};

} // namespace nuvarel
