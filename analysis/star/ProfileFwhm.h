#pragma once

#include <optional>
#include <span>

namespace nuvarel {

// The full width at half maximum of a star in a line of samples through it, in pixels:
//
//     h = peak - B,   FWHM = x_right - x_left,   I(x_left) = I(x_right) = B + h / 2
//
// with B the star's background and each crossing interpolated linearly between the two
// samples around it. The peak is the highest sample within `reach` of index `centre`; a
// crossing is the outermost one within that reach, going inwards, where two neighbouring
// samples lie at or above half, so a lone bright sample beside the star does not widen it
// and a defocused ring is measured across rather than through one of its walls. None when
// the star does not rise above B or a crossing falls beyond the samples.
std::optional<double> profileFwhm(std::span<const double> samples, double background, double centre,
                                  double reach);

} // namespace nuvarel
