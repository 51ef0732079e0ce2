#pragma once

#include "capture_simulator/GreyImage.h"

#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

// A Bahtinov mask over the aperture: one half of it with slits that make the middle
// spike, the two quarters of the other half with slits that make the outer pair, an X.
// Out of focus the middle spike slides across the X's crossing, perpendicular to itself:
// behind the focus (focus > 0) towards the side of the middle-slit half as the picture
// shows it, in front of the focus (focus < 0) away from it. Each spike's light falls off
// as exp(-|t| / length) along it and has a Gaussian cross-section, widened by the defocus.
struct BahtinovMask {
    bool on = false;
    // Where the middle-slit half lies, as seen in the picture: degrees counter-clockwise
    // from the +x axis, 90 = up. The middle spike runs at right angles to it.
    double middleSideDeg = 110.0;
    double outerAngleDeg = 30.0; // between the outer spikes, halved by the middle one
    double shift = 0.5;          // middle spike's offset from the crossing, ring radii per focus
    double brightness = 0.12;    // spike peak over the star's best-focus peak
    double length = 35.0;        // px
    double width = 0.8;          // px, σ of the cross-section at best focus
};

struct SkyConfig {
    int width = 640;
    int height = 480;
    int stars = 3;
    // Peak grey level of the brightest star at best focus, sky included. At 255 and above
    // the core clips, as an over-exposed webcam frame does.
    double brightness = 200.0;
    std::uint64_t seed = 1;

    double seeingFwhm = 3.5; // px, star width at best focus
    double moffatBeta = 3.0; // wing shape; 2.5..4.8 covers real seeing
    double jitter = 0.25;    // px, standard deviation of the per-frame centroid wobble
    // Outer radius (px) of a star's defocus ring at focus position +-1; 0 picks 12 px, less
    // on small frames.
    double ringRadius = 0.0;
    // The telescope's aperture as a defocused star shows it. The defaults are an even,
    // centred annulus without vanes, the same frames as ever.
    //
    // Secondary mirror's share of the aperture diameter: the dark hole in a defocused star;
    // 0 for a refractor, 0.35 a Schmidt-Cassegrain's, 0.2..0.45 for most reflectors.
    double obstruction = 0.35;
    // Collimation: the hole's centre off the aperture's, as a share of the aperture's
    // radius (0 collimated, 0.1 a visibly lopsided ring), towards holeAngleDeg (degrees
    // counter-clockwise from the +x axis, 90 = up). At most 1 - obstruction.
    double holeOffset = 0.0;
    double holeAngleDeg = 0.0;
    // Spider vanes holding the secondary: how many (0 none, 3 or 4 as on Newtonians and
    // Ritchey-Chretiens), each vaneWidth of the aperture's diameter wide, running out from
    // the hole's centre, the first at vaneAngleDeg and the others evenly around.
    int vanes = 0;
    double vaneWidth = 0.02;
    double vaneAngleDeg = 45.0;
    // Brightness across the aperture: a smooth pattern the seed draws, from seeing and
    // collimation, of about one to two waves across the aperture, spanning this share of its
    // mean from darkest to brightest (0.3..0.5 on real rings; 0 even), and over it a finer
    // grain, the speckle, of three to seven waves across, spanning `speckle`.
    double unevenness = 0.0;
    double speckle = 0.0;
    // Photon noise: the camera's electrons per grey level, each pixel's light then scattering
    // by the square root of its electrons. 0 leaves it out, read noise alone.
    double photonGain = 0.0;
    double skyLevel = 12.0; // mean dark-sky grey level
    double readNoise = 2.0; // grey levels, standard deviation
    // Stuck sensor pixels: each sits at a fixed place and shows a fixed level (150..250),
    // whatever the sky or a star puts there, in every frame. None lies within 6 px of a star.
    int hotPixels = 0;
    // A second star beside the first, at this distance (px; 0 = none) and at an angle the seed
    // picks, with this share of the first star's amplitude: a close pair to tell apart.
    double companionDistance = 0.0;
    double companionBrightness = 0.5;
    BahtinovMask mask;
};

struct HotPixel {
    int x = 0;
    int y = 0;
    double level = 0.0; // grey levels
};

struct Star {
    double x = 0.0;         // pixel centres sit on integer coordinates, 0 at the left
    double y = 0.0;         // 0 at the top
    double amplitude = 0.0; // grey levels above the sky at best focus
    friend bool operator==(const Star&, const Star&) = default;
};

// One wave of the brightness pattern across a telescope's aperture: its spatial frequency
// (cycles per aperture radius, along u and v), phase and amplitude.
struct PupilWave {
    double fu = 0.0, fv = 0.0, phase = 0.0, amplitude = 0.0;
};

// A fixed patch of sky seen through a telescope whose focuser can be off.
//
// Each star is the telescope's out-of-focus pupil image: the aperture, an annulus of outer
// radius |focus| * ringRadius and inner radius obstruction * outer (the hole off centre by
// holeOffset, crossed by the vanes' shadows, its brightness uneven), projected as a disc
// whose size grows with the defocus, turned over through its centre on the other side of
// focus, and blurred by the seeing PSF. The seeing PSF is the Moffat profile
//     I(r) = I0 * [1 + (r / alpha)^2]^(-beta),   FWHM = 2 * alpha * sqrt(2^(1/beta) - 1)
// (A. F. J. Moffat, "A Theoretical Investigation of Focal Stellar Images in the Photographic
// Emulsion and Application to Photographic Photometry", Astron. Astrophys. 3, 455-461, 1969).
// Flux is kept across focus, so a defocused star spreads out and its peak drops.
//
// A frame is fully determined by (config, frame index, focus): noise and jitter come from a
// counter-based hash of the seed and the frame index, never from hidden generator state.
class StarField {
  public:
    explicit StarField(const SkyConfig& config);

    const SkyConfig& config() const { return config_; }
    // The first star is the brightest, the companion (if any) the last.
    const std::vector<Star>& stars() const { return stars_; }
    const std::vector<HotPixel>& hotPixels() const { return hotPixels_; }
    double ringRadius() const { return ringRadius_; }

    // Star brightness above the sky at distance r (px) from its centre, for a star whose
    // best-focus peak is 1. focus 0 is best focus; +-1 puts out the full ring.
    double profile(double r, double focus) const;

    // The frame in 8 bits, and the same light in 16 (level x 257, rounded).
    GreyImage render(std::int64_t frameIndex, double focus) const;
    DeepImage render16(std::int64_t frameIndex, double focus) const;

    // Every pixel's grey level before it is rounded to a sensor's depth, noise included:
    // with readNoise and photonGain 0, the light itself.
    std::vector<double> levels(std::int64_t frameIndex, double focus) const;

    // With the mask on: the middle spike's signed distance (px) from the crossing of the
    // outer two, positive towards the middle-slit half.
    double bahtinovOffset(double focus) const { return config_.mask.shift * ringRadius_ * focus; }

  private:
    bool evenPupil() const;
    // The aperture's brightness at (u, v), in units of its radius, y up: 0 outside it, in
    // the hole and under the vanes.
    double pupil(double u, double v) const;
    void addPupilImage(std::vector<double>& sky, double cx, double cy, double amplitude,
                       double focus, double reach) const;
    void addSpikes(std::vector<double>& sky, double cx, double cy, double amplitude,
                   double focus) const;

    SkyConfig config_;
    double alpha_ = 1.0;
    double ringRadius_ = 0.0;
    std::vector<Star> stars_;
    std::vector<HotPixel> hotPixels_;
    // The brightness pattern across the aperture: waves drawn from the seed, scaled so the
    // smooth one and the grain each span their share (see SkyConfig::unevenness).
    std::vector<PupilWave> smoothWaves_, grainWaves_;
    double smoothScale_ = 0.0, grainScale_ = 0.0;
    double smoothMid_ = 0.0, grainMid_ = 0.0;
};

} // namespace nuvarel::capture_sim
