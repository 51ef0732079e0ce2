#pragma once

#include "imaging/io/LittleEndian.h"

#include <QPolygonF>
#include <QRectF>
#include <cstdint>
#include <optional>
#include <span>

namespace nuvarel::metafile {

// Bounds that keep a hostile file from keeping the players busy or memory growing.
inline constexpr int MaxRecords = 1 << 20;
inline constexpr std::uint64_t MaxTextLength = 8192; // longer strings are cut

// Little-endian reads inside one record. Callers check a field with holds() before using
// it; a read outside the record gives 0 all the same, never a byte past it.
class Record {
  public:
    explicit Record(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::uint8_t u8(std::uint64_t offset) const { return holds(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t u16(std::uint64_t offset) const {
        return holds(offset, 2) ? le::u16(bytes_, offset) : 0;
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return holds(offset, 4) ? le::u32(bytes_, offset) : 0;
    }
    std::int16_t i16(std::uint64_t offset) const { return std::int16_t(u16(offset)); }
    std::int32_t i32(std::uint64_t offset) const { return std::int32_t(u32(offset)); }

  private:
    std::span<const std::uint8_t> bytes_;
};

// `count` (x, y) points of 16- or 32-bit coordinates at `offset`; none when the record is
// too short to hold them all, which is checked before anything is allocated.
std::optional<QPolygonF> readPoints(const Record& record, std::uint64_t offset, std::uint64_t count,
                                    int coordinateBytes);

// The box between two corners given in either order.
QRectF corners(double left, double top, double right, double bottom);

} // namespace nuvarel::metafile
