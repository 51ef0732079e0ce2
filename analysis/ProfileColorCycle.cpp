/*
 * Steps a profile colour blue, red, green, black, then back to blue; any other colour is returned
 * unchanged.
 */
#include "analysis/ProfileColorCycle.h"

namespace nuvarel {

ColorValue nextProfileColor(ColorValue color) {
    switch (color) {
    case clBlue:
        return clRed;
    case clRed:
        return clGreen;
    case clGreen:
        return clBlack;
    case clBlack:
        return clBlue;
    default:
        return color;
    }
}

} // namespace nuvarel
