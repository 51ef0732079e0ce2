#pragma once

// Focus error from a Bahtinov mask's diffraction pattern.
//
// A Bahtinov mask puts three gratings over the aperture: one half of it carries slits that
// make the middle spike, the two quarters of the other half carry slits at ±(a few tens of
// degrees) that make the two outer spikes, an X. Out of focus, the image each part of the
// aperture makes is shifted in proportion to the defocus and to where that part sits in the
// aperture (geometric optics, by similar triangles: a ray from pupil point r meets the
// plane a distance Δ behind the focus at -Δ r / f, f the focal length). The middle
// spike's half and the X's half sit on opposite sides, so the middle spike slides across
// the crossing of the X, perpendicular to itself, in proportion to the defocus, and passes
// exactly through it at focus.
//
// Measured here: around the star, its round light and any neighbouring star are taken away
// (StarSurroundings), the spikes are found as lines by a Radon transform (LineRadon) and
// fitted together to sub-pixel accuracy (SpikeFit), the saturated core left out. The middle
// spike is the one whose direction lies between the other two (inside the outer pair's
// smaller angle). The focus error is the signed perpendicular distance from the outer
// spikes' crossing C to the middle spike: e = ±(p_m - n_m · C), n_m = (-sin θ_m, cos θ_m)
// its normal.
//
// Two searches. Bright spikes show pixel by pixel: the pixels 3 σ above the round profile
// vote, out to the measuring radius. Faint ones, a few grey levels in a noisier sky, show
// only summed along their length (a spike of amplitude a σ and width s over a length L
// stands a·√(L s √π) σ out of the noise when summed with its own profile): when the bright
// search finds nothing and some directions about the star stand out, every pixel votes,
// its residual cut to ±3 σ, out to faintRadius, and the line sums themselves are what the
// spikes are judged by.
//
// A pattern counts only when three lines run through the star, each showing on both sides
// of it at 4 σ or more (3 σ in the faint search), the outer pair 6° to 80° apart with the
// middle one in the middle half of their angle (the mask's outer gratings lie symmetric
// about its middle one), each fitted spike at least 5 σ(amplitude) strong, and the outer
// pair crossing on the star's core (within its radius and 3 px more). Of the lines that
// qualify, the three whose sides show most clearly make the pattern.
//
// Any depth of picture, 8-bit levels or a camera's up to 65535: the thresholds are in σ of
// the noise, and the saturated pixels, left out of the fit, are those at the picture's top.
//
// The uncertainty is the error's gradient through the fit's covariance (SpikeFit.h),
// widened by how much the noise is shared between neighbouring pixels: the covariance
// takes each pixel's noise as its own, and a camera's colour interpolation or a video
// codec, which make neighbours alike, let a line's position scatter up to several times
// more. Over noise draws of one pattern, (e - truth) / uncertainty spreads by 0.8 to 1.2.
// The same widening applies where lines are judged by their sums: shared noise makes
// stray lines in it as much stronger.
//
// The sign. A pattern turned by 180° is the same pattern with the opposite error, so no
// picture alone can tell inside from outside focus: the sign needs to know which way the
// mask's middle-slit half faces. It is given as a direction in the picture, the reference
// angle, and e > 0 when the middle spike lies on the reference side of the crossing.
// Turning the picture and the reference together leaves the error as it is.
//
// Mounted the usual way, the reference is the direction of the middle-slit half as seen
// from behind the telescope looking at the sky, with the camera the right way up (default:
// up). Then, with a refractor or a Schmidt-Cassegrain and the camera straight in the
// focuser (no diagonal):
//     e > 0   outside focus (camera beyond the focus): move the focuser in;
//     e < 0   inside focus: move it out.
// Why: behind the focus the rays from each half have crossed over, so in the focal plane
// each half's image lies towards the other half; the camera shows the sky upright, which
// turns the focal plane by 180°, so on screen the middle spike lies on its own half's side.
// With a diagonal mirror, a camera that flips its picture or any other light path, rack
// the focuser out once and set the reference so that the error shown then is positive
// (turning the reference by 180° turns the sign).

#include "analysis/IntensityRows.h"

#include <array>

namespace nuvarel {

struct BahtinovOptions {
    int radius = 64; // px: the spikes are measured out to this distance from the star
    // px: and out to this one when they stand out of the noise only summed over their
    // length, as faint spikes do (0 or less than radius: not looked for).
    int faintRadius = 128;
    int search = 8; // px: how far the star's core may lie from the given point
    // Direction of the mask's middle-slit half in the picture, degrees counter-clockwise
    // from the picture's +x axis as seen on screen (90 = up).
    double referenceAngleDeg = 90.0;
};

enum class BahtinovStatus {
    Found,
    NoStar,    // nothing stands clearly above the noise near the point
    NoPattern, // a star, but not three spikes with a clear crossing
};

struct BahtinovMeasure {
    BahtinovStatus status = BahtinovStatus::NoStar;
    bool found() const { return status == BahtinovStatus::Found; }

    double errorPx = 0.0;       // focus error, px, signed as explained above
    double uncertaintyPx = 0.0; // its 1σ uncertainty from the fit
    // 0 for a pattern just at the edge of detection, 1 when the weakest spike stands 40 σ
    // or more above the noise: a ramp on the weakest spike's amplitude / σ(amplitude).
    double confidence = 0.0;
    // Spike directions, degrees in [0, 180), counter-clockwise from the picture's +x axis as
    // seen on screen: the first outer spike, the middle one, the second outer spike, in
    // counter-clockwise order.
    std::array<double, 3> anglesDeg{};
    double starX = 0.0; // centre of the star's core, picture coordinates
    double starY = 0.0;
    double crossingX = 0.0; // crossing of the outer spikes, picture coordinates
    double crossingY = 0.0;
};

// Measures the pattern of the star nearest (x, y). The rows must hold the columns within
// bahtinovReach(options) of x, as far as the picture has them.
BahtinovMeasure measureBahtinov(const IntensityRows& picture, int x, int y,
                                const BahtinovOptions& options = {});

// How far from the given point the measure may read: the spikes' window around a star
// that may lie `search` pixels off.
int bahtinovReach(const BahtinovOptions& options = {});

} // namespace nuvarel
