#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nuvarel::test {

// Little-endian bytes, written in order: file fixtures built field by field. The short name
// keeps a record's fields on one line.
struct Le {
    std::vector<std::uint8_t> bytes;

    Le& u8(unsigned v) {
        bytes.push_back(std::uint8_t(v));
        return *this;
    }
    Le& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Le& i16(int v) { return u16(std::uint16_t(v)); }
    Le& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    // (x, y) pairs of 16-bit coordinates, as metafile records store points.
    Le& points16(const std::vector<std::pair<int, int>>& points) {
        for (const auto& [x, y] : points)
            i16(x).i16(y);
        return *this;
    }
    Le& zeros(std::size_t count) {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    Le& append(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// Overwrites one little-endian field of a fixture, to break a good file in one place.
inline void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, unsigned value) {
    bytes[offset] = std::uint8_t(value);
    bytes[offset + 1] = std::uint8_t(value >> 8);
}
inline void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    put16(bytes, offset, value & 0xFFFF);
    put16(bytes, offset + 2, value >> 16);
}

// The first `length` bytes of a fixture: a file that ends early.
inline std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

} // namespace nuvarel::test
