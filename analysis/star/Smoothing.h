#pragma once

namespace nuvarel {

// Sixteen times an intensity smoothed with [1 2 1; 2 4 2; 1 2 1] / 16, the binomial
// approximation of a Gaussian of sigma 0.71 px: enough to let a star's core outshine a
// single noisy pixel, little enough to keep the sharpest star's peak. `at(x, y)` reads the
// intensities and decides what lies beyond their edge.
template <class At> int smoothed16(const At& at, int x, int y) {
    return at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) + 2 * at(x - 1, y) +
           4 * at(x, y) + 2 * at(x + 1, y) + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1);
}

// Smoothed noise over raw noise for white noise: the root of the kernel's squared weights.
inline constexpr double WhiteSmoothing = 0.375;

} // namespace nuvarel
