#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nuvarel {

// Pixel memory, zero-filled unless asked otherwise.
//
// A frame is read again and again while the user focuses, so large buffers are kept cheap
// to come by: they are mapped straight from the system (in huge pages where it has them),
// the last one given back is kept as a spare for the next buffer of its size, and a load
// whose bytes equal those of a buffer loaded just before shares that buffer's memory instead
// of holding a second copy. Writing goes through mutableData(), which first gives a shared
// buffer memory of its own, so a picture drawn on never changes another.
class PixelBuffer {
  public:
    // Asks for memory that is not zeroed, for a writer that fills every byte itself.
    struct Uninitialized {};

    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size);
    PixelBuffer(std::size_t size, Uninitialized);
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // Fills `destination` with up to `count` bytes from `offset` of the pixel data and says
    // how many there were (fewer at the end of the file).
    using ReadFunction = std::function<std::size_t(std::uint64_t offset, std::uint8_t* destination,
                                                   std::size_t count)>;
    // `size` bytes of pixel data through `read`, the bytes past the end of the data zero.
    static PixelBuffer read(std::size_t size, const ReadFunction& read);

    const std::uint8_t* data() const;
    // The memory for writing, this buffer's own: a shared buffer is copied first. Memory
    // once written to is never shared again, so after the first call this is a flag test.
    std::uint8_t* mutableData() { return memory_ && writtenTo() ? ownBytes() : makeOwn(); }
    std::size_t size() const { return size_; }
    // Whether another buffer holds the same memory.
    bool isShared() const { return memory_.use_count() > 1; }
    // This buffer's memory, shared, where sharing it is safe and stays cheap: memory its
    // reader filled and nothing wrote to since. Nothing for memory that was written to, or
    // that is zeroed, whose untouched pages the copy made on the first drawing would all
    // make real.
    std::optional<PixelBuffer> share() const;

    struct Memory;

  private:
    explicit PixelBuffer(std::shared_ptr<Memory> memory);
    bool writtenTo() const;
    std::uint8_t* ownBytes() const;
    std::uint8_t* makeOwn();

    std::shared_ptr<Memory> memory_;
    std::size_t size_ = 0;
};

} // namespace nuvarel
