#pragma once

#include "analysis/star/CleanView.h"
#include "analysis/IntensityRows.h"

#include <vector>

namespace nuvarel {

// The star at a point of a picture, measured as a focusing aid needs it.
//
//  1. Sky: the level B0 and noise of an 81 x 81 box around the point, sigma-clipped
//     (ClippedStats), for the raw and for the smoothed intensities.
//  2. Peak: the brightest pixel of a lightly smoothed copy ([1 2 1; 2 4 2; 1 2 1] / 16)
//     within 10 px of the point, so a star that drifts between frames is still found and a
//     single noisy or hot pixel does not win; within 30 px when nothing stands out nearer.
//  3. Extent: the smoothed pixels connected to the peak that stand 3 smoothed noise levels
//     above the sky (the isophotal footprint of Source Extractor, Bertin & Arnouts 1996). A
//     far-defocused star, a ring tens of pixels across, is one connected footprint, so the
//     window grows with the star; the aperture radius is 1.75 times the footprint's reach
//     plus 2 px, to take in the faint wings below the threshold.
//  4. Background: sigma-clipped level and noise of an annulus just outside the aperture.
//  5. Centre: the flux-weighted centroid of the aperture's pixels that stand 2 noise levels
//     above the background, iterated three times.
//  6. Size: the half-flux diameter around the centroid (HalfFlux).
//
// "No star" when the smoothed peak stands less than NoStarSigmas smoothed noise levels
// above the background. Smoothing divides white noise by 1 / sqrt(sum of squared weights)
// = 2.67; the smoothed noise is measured, not assumed (only a noise-free frame is taken to
// smooth as white noise does), so noise correlated between neighbouring pixels (debayering,
// compression) does not pass for a star. With Gaussian noise a 5-sigma peak arises by
// chance about once in 3.5 million smoothed pixels: about once in a thousand empty frames
// for the 3,721 pixels searched, fewer since neighbouring smoothed pixels go together.
struct StarMeasurement {
    bool found = false;
    double x = 0.0, y = 0.0; // centroid, picture pixels
    double hfd = 0.0;        // half-flux diameter, pixels
    double flux = 0.0;       // background-subtracted light in the aperture
    double background = 0.0; // per pixel, grey levels
    double noise = 0.0;      // one standard deviation per pixel, grey levels
    double snr = 0.0;        // smoothed peak above background, in smoothed noise levels
    double aperture = 0.0;   // radius, pixels
    int peak = 0;            // brightest pixel of the star (hot pixels taken out)
    int saturated = 0;       // pixels of the aperture at the top value 255
    bool flatTop = false;    // two touching pixels at 255: the core is clipped
};

class StarMeter {
  public:
    static constexpr double NoStarSigmas = 5.0;
    // No pixel farther than this from the point, in x or y, is read: rows cut to the columns
    // within it are enough (BitmapRows).
    static constexpr int Reach = 256;

    // The star nearest (x, y); a point outside the picture finds none.
    StarMeasurement measure(const IntensityRows& picture, int x, int y);
    // The last measurement's picture with hot pixels taken out, around its point.
    CleanView& cleaned() { return view_; }

  private:
    CleanView view_;
    std::vector<int> footprint_;       // x, y pairs of the connected pixels
    std::vector<std::uint8_t> queued_; // per pixel of the view
};

// One measurement with a meter of its own.
StarMeasurement measureStar(const IntensityRows& picture, int x, int y);

} // namespace nuvarel
