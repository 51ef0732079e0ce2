#pragma once

#include <cstdint>

namespace nuvarel {

// Re-expresses a `from`-bit channel value in `to` bits. Narrowing keeps the top bits;
// widening repeats the value's bits downwards, so that full scale stays full scale
// (5 bits: v << 3 | v >> 2). The pixel reads and the display share this one rule.
inline std::uint32_t rescaleChannel(std::uint32_t v, int from, int to) {
    if (from == 0)
        return 0;
    if (to <= from)
        return v >> (from - to);
    std::uint32_t result = 0;
    for (int s = to - from;; s -= from) {
        if (s >= 0) {
            result |= v << s;
        } else {
            result |= v >> -s;
            break;
        }
        if (s == 0)
            break;
    }
    return result;
}

} // namespace nuvarel
