#pragma once

#include "analysis/star/StarLight.h"

namespace nuvarel {

// The half-flux diameter (HFD) of a star: twice the radius of the circle, centred on the
// star's centroid, that holds half of its background-subtracted light.
//
//     F(r) = sum over pixels of (I - B) * (share of the pixel's area within distance r)
//     HFD  = 2 r_half,  F(r_half) = F(R) / 2,  R the aperture radius
//
// (L. Weber & S. Brady, "Fast auto-focus method and software for CCD-based telescopes",
// Imaging the Sky 2001; computed as the flux_radius of SEP, K. Barbary, JOSS 1(6), 58, 2016).
// Pixels near r_half have their light spread over their area (a 5 x 5 grid of sub-pixel
// squares, each spread over its radial extent), so the result moves smoothly with the star
// rather than in whole pixels; F is kept in steps of 1/40 px and interpolated linearly. For
// a Gaussian star HFD = FWHM = 2.3548 sigma; for a Moffat star 2 alpha sqrt(2^(1/(beta-1)) - 1);
// for a uniform ring of radii a < b, 2 sqrt((a^2 + b^2) / 2).
//
// Spreading a pixel's light evenly over its square blurs the star once more by the pixel's
// box, whose variance is 1/12 px^2 per axis; near a Gaussian core that
// widens r_half^2 by 2 ln 2 times that (heat-equation argument: a blur of variance v moves the
// enclosed light by v/2 times the radial slope of the light at r_half). That much is taken
// back, which matters only for the smallest stars: 1.9 % of the HFD at sigma = 1.5 px.
struct HalfFlux {
    double diameter = 0.0;
    double flux = 0.0; // background-subtracted light within the aperture
};

// The light within `aperture` of (cx, cy), the star's alone (StarLight).
HalfFlux halfFlux(const StarLight& star, double cx, double cy, double aperture);

} // namespace nuvarel
