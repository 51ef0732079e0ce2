#pragma once

#include "imaging/core/ColorValue.h"

namespace nuvarel {

// The colours of successive timer profiles: blue, red, green, black, and after black a
// cleared diagram that starts again with blue. Any other colour stays as it is.
ColorValue nextProfileColor(ColorValue color);

// Whether moving on from `color` starts a fresh diagram.
constexpr bool cycleClearsDiagram(ColorValue color) {
    return color == clBlack;
}

} // namespace nuvarel
