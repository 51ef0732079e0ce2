#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nuvarel {

// Random access to the bytes of one file, so that readers take only the parts they need
// and never trust a header to say how much there is.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The number of bytes the source holds.
    virtual std::uint64_t size() const = 0;
    // Copies up to `count` bytes from `offset` to `destination`; returns how many were
    // there (fewer at the end of the source).
    virtual std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) = 0;
};

// Bytes already in memory: for tests, fuzzers and benchmarks.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace nuvarel
