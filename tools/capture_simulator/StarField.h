#pragma once

#include "capture_simulator/GreyImage.h"

#include <cstdint>
#include <vector>

namespace nuvarel::capture_sim {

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
};

struct Star {
    double x = 0.0;         // pixel centres sit on integer coordinates, 0 at the left
    double y = 0.0;         // 0 at the top
    double amplitude = 0.0; // grey levels above the sky at best focus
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
    const std::vector<Star>& stars() const { return stars_; }
    double ringRadius() const { return ringRadius_; }

    // Star brightness above the sky at distance r (px) from its centre, for a star whose
    // best-focus peak is 1. focus 0 is best focus; +-1 puts out the full ring.
    double profile(double r, double focus) const;

    GreyImage render(std::int64_t frameIndex, double focus) const;

  private:
    SkyConfig config_;
    double alpha_ = 1.0;
    double ringRadius_ = 0.0;
    std::vector<Star> stars_;
};

} // namespace nuvarel::capture_sim
