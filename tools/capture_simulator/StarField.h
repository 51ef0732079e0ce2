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
    // Secondary mirror's share of the aperture diameter: the dark hole in a defocused star.
    double obstruction = 0.35;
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

// A fixed patch of sky seen through a telescope whose focuser can be off.
//
// Each star is the telescope's out-of-focus pupil image, a uniform annulus of outer radius
// |focus| * ringRadius and inner radius obstruction * outer, blurred by the seeing PSF. The
// seeing PSF is the Moffat profile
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

    // With the mask on: the middle spike's signed distance (px) from the crossing of the
    // outer two, positive towards the middle-slit half.
    double bahtinovOffset(double focus) const { return config_.mask.shift * ringRadius_ * focus; }

  private:
    // Every pixel's grey level before it is rounded to a sensor's depth, noise included.
    std::vector<double> levels(std::int64_t frameIndex, double focus) const;
    void addSpikes(std::vector<double>& sky, double cx, double cy, double amplitude,
                   double focus) const;

    SkyConfig config_;
    double alpha_ = 1.0;
    double ringRadius_ = 0.0;
    std::vector<Star> stars_;
    std::vector<HotPixel> hotPixels_;
};

} // namespace nuvarel::capture_sim
