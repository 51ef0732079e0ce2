#pragma once

#include "imaging/core/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace nuvarel {

enum class RleKind { EightBit, FourBit };

// Decodes a BMP's run-length encoded pixel stream into `bitmap`, which starts black. Never
// reads past the stream; pixels that would fall outside the bitmap are dropped.
void decodeRle(std::span<const std::uint8_t> stream, RleKind kind,
               const std::vector<ColorValue>& palette, Bitmap& bitmap);

} // namespace nuvarel
