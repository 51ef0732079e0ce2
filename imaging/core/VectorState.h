#pragma once

namespace nuvarel {

// Clears the upper halves of the AVX registers before a loop of SSE instructions. Qt's own
// AVX2 fills (qt_memfill32 in Debian's Qt 6.4, run by every QImage::fill and backing-store
// clear) return with those halves dirty, and until something clears them every SSE
// instruction waits on them: the display rows of an 8-bit frame ran three times slower after
// a fill. Costs a cycle; does nothing on a processor without AVX.
void clearUpperVectorState();

} // namespace nuvarel
