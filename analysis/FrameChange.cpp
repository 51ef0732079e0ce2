#include "analysis/FrameChange.h"

namespace nuvarel {

bool frameChanged(Surface& shown, Surface& fresh, std::int32_t scanX, std::int32_t scanY) {
    if (shown.readIntensity(scanX, scanY) != fresh.readIntensity(scanX, scanY))
        return true;
    // 64-bit, so that a scan point near the end of the 32-bit range cannot wrap round.
    const std::int64_t x = std::int64_t(scanX) + 8;
    const std::int64_t y = std::int64_t(scanY) + 8;
    return shown.readIntensity(x, y) != fresh.readIntensity(x, y);
}

} // namespace nuvarel
