#pragma once

#include "analysis/IntensityRows.h"

#include <array>
#include <cstdint>
#include <optional>

namespace nuvarel {

// The row the intensity diagram draws: the 301 intensities of picture row y from column
// x - 150 to x + 150, points outside the picture reading 255 as the diagram shows them.
inline constexpr int ProfileHalfWidth = 150;

struct RowProfile {
    std::array<std::uint8_t, 2 * ProfileHalfWidth + 1> values{};
    int firstInside = 0; // the indices that lie inside the picture
    int lastInside = -1;
};

// The rows must hold the profile's columns that lie in the picture.
RowProfile drawnRow(const IntensityRows& picture, int x, int y);

// The full width at half maximum of the star in the drawn row, in pixels:
//
//     h = peak - B,   FWHM = x_right - x_left,   I(x_left) = I(x_right) = B + h / 2
//
// with B the star's background and each crossing interpolated linearly between the two
// samples around it. The peak is the highest sample within `reach` of index `centre`; a
// crossing is the outermost one within that reach, going inwards, where two neighbouring
// samples lie at or above half, so a lone hot pixel beside the star does not widen it and
// a defocused ring is measured across rather than through one of its walls. None when the
// star does not rise above B or a crossing falls outside the picture.
std::optional<double> profileFwhm(const RowProfile& row, double background, double centre,
                                  double reach);

} // namespace nuvarel
