#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little-endian field reads at a byte offset, shared by the file readers. Every file format
// we read stores its fields little-endian; reading them byte by byte keeps us free of the
// host's byte order and of struct casts over bytes. The caller checks that the field lies
// inside `bytes` first: these reads do not.
namespace nuvarel::le {

constexpr std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

constexpr std::int16_t i16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::int16_t(u16(bytes, offset));
}

constexpr std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t(u16(bytes, offset)) | std::uint32_t(u16(bytes, offset + 2)) << 16;
}

constexpr std::int32_t i32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::int32_t(u32(bytes, offset));
}

} // namespace nuvarel::le
