#pragma once

#include "analysis/IntensityRows.h"
#include "analysis/star/CleanView.h"
#include "analysis/star/ClippedStats.h"
#include "analysis/star/StarFootprint.h"
#include "analysis/star/StarLight.h"

#include <optional>

namespace nuvarel {

// The star at a point of a picture, measured as a focusing aid needs it.
//
//  1. Sky: the level and noise of an 81 x 81 box around the point, sigma-clipped
//     (ClippedStats), for the raw and for the smoothed intensities.
//  2. Hot clusters out: judged against that sky (CleanView).
//  3. Peak: the brightest pixel of the smoothed picture (Smoothing.h) within 10 px of the
//     point, so a star that drifts between frames is still found; within 30 px when nothing
//     stands out nearer.
//  4. Footprint: the smoothed pixels connected to the peak that stand 3 smoothed noise
//     levels above the sky, split between the star and its neighbours (StarFootprint). A
//     far-defocused star, a ring tens of pixels across, is one footprint, so the aperture
//     grows with the star: 1.75 times the footprint's reach plus 2 px, to take in the faint
//     wings below the threshold. A ring whose brightness is uneven, or cut by the shadows of
//     spider vanes, floods as arcs: those on one ring about the light's centre, lit all the
//     way round, are all the star's (claimArcs).
//  5. Centre: the light-weighted centroid of the star's own footprint. For a blended star,
//     or one whose rings centre farther from the centroid than a pixel, or 5 % of the
//     aperture on a large ring (a neighbour merged into its footprint), the rings' centre
//     instead, and light standing clearly above its mirror through it is taken as the
//     neighbour's (StarLight::keepSymmetric).
//  6. Background: sigma-clipped level and noise of an annulus just outside the aperture,
//     other sources left out.
//  7. Size: the half-flux diameter around the centroid (HalfFlux) and the FWHM of the row
//     and the column through it (ProfileFwhm), both of the star's own light (StarLight).
//
// What is measured is only a star when it is one, whole and alone:
//  - "No star" when the smoothed peak stands less than NoStarSigmas smoothed noise levels
//    above the background. Smoothing divides white noise by 2.67; the smoothed noise is
//    measured, not assumed, so noise correlated between neighbouring pixels (debayering,
//    compression) does not pass for a star. With Gaussian noise a 5-sigma peak arises by
//    chance about once in 3.5 million smoothed pixels.
//  - "Hot pixel" when all that stands out near the point is a hot cluster.
//  - "Blended" when the star's footprint holds another star that cannot be told apart from
//    it (its light makes the footprint elongated: the second moments' ellipticity exceeds
//    MaxEllipticity), or a neighbour of some light (NeighbourShare of the star's) that
//    meets it high on its slope (the saddle between the neighbour and the star's own region
//    above MaxSaddleShare of the star's peak): its light in the star's aperture would swell
//    the HFD. A ring's own arcs are no neighbours, however uneven.
//  - "Edge" when the star's light reaches the picture's edge clearly above the sky (6
//    smoothed noise levels): part of the star is missing.
struct StarMeasurement {
    enum class Status { NoStar, Found, HotPixel, Blended, Edge };
    Status status = Status::NoStar;
    bool found() const { return status == Status::Found; }

    double x = 0.0, y = 0.0;    // centroid, picture pixels
    double hfd = 0.0;           // half-flux diameter, pixels
    std::optional<double> fwhm; // mean of the row's and the column's through the centroid
    double flux = 0.0;          // background-subtracted light in the aperture
    double background = 0.0;    // per pixel, grey levels
    double noise = 0.0;         // one standard deviation per pixel, grey levels
    double snr = 0.0;           // smoothed peak above background, in smoothed noise levels
    double aperture = 0.0;      // radius, pixels
    int peak = 0;               // brightest raw pixel of the star's own footprint
    int saturated = 0;          // raw pixels of the star's own footprint at the top value 255
};

class StarMeter {
  public:
    static constexpr double NoStarSigmas = 5.0;
    static constexpr double MaxEllipticity = 0.3;
    static constexpr double MaxSaddleShare = 0.1;
    static constexpr double NeighbourShare = 0.1;
    // No pixel farther than this from the point, in x or y, is read: rows cut to the columns
    // within it are enough (BitmapRows).
    static constexpr int Reach = 256;

    // The star nearest (x, y); a point outside the picture finds none. The rows must stay
    // as they are while this runs; nothing of them is kept.
    StarMeasurement measure(const IntensityRows& picture, int x, int y);

    // The sky around the point: its level and noise per pixel and the noise of the smoothed
    // picture, all in grey levels.
    struct Sky {
        double level = 0, noise = 0, smoothedNoise = 0;
    };

  private:
    struct Found {
        int peakX = 0, peakY = 0, peak16 = 0;
        int search = 0; // how far from the point it was looked for
    };
    struct Placed {
        double x = 0, y = 0, aperture = 0, ellipticity = 0;
        ClippedStats background;
    };
    std::optional<Found> findPeak(const Sky& sky, int x, int y, StarMeasurement& m);
    bool separate(const Sky& sky, const Found& found, int x, int y);
    void claimArcs(const Sky& sky);
    std::optional<Placed> place(const Sky& sky);

    CleanView view_;
    StarFootprint footprint_;
    StarLight light_;
};

// One measurement with a meter of its own.
StarMeasurement measureStar(const IntensityRows& picture, int x, int y);

} // namespace nuvarel
