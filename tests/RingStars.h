#pragma once

#include "capture_simulator/StarField.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

// Defocused stars as a telescope shows them, drawn by the capture simulator's optics, and
// the half-flux diameter of their light without noise.
namespace rings {

struct Ring {
    double obstruction;
    double diameter; // px, the aperture's image before the seeing blurs it
    double unevenness;
    int vanes = 0;
    double holeOffset = 0.0;
    double speckle = 0.0;
};

inline std::ostream& operator<<(std::ostream& out, const Ring& r) {
    return out << "obstruction " << r.obstruction << ", " << r.diameter << " px, uneven "
               << r.unevenness << ", vanes " << r.vanes << ", hole off " << r.holeOffset
               << ", speckle " << r.speckle;
}

// One star at focus 1 on a 20-level sky, its ring about 70 levels bright whatever its size,
// as an exposure chosen for it would make it, a ring a few pixels across peaking at 200; seeing
// of 3.5 px (Moffat beta 3.5), read noise of 2 levels and a gain of 4 electrons a level.
inline nuvarel::capture_sim::SkyConfig ringSky(const Ring& r, std::uint64_t seed) {
    nuvarel::capture_sim::SkyConfig sky;
    sky.width = sky.height = int(r.diameter) + 120;
    sky.stars = 1;
    sky.seed = seed;
    sky.jitter = 0;
    sky.seeingFwhm = 3.5;
    sky.moffatBeta = 3.5;
    sky.ringRadius = r.diameter / 2;
    sky.obstruction = r.obstruction;
    sky.unevenness = r.unevenness;
    sky.vanes = r.vanes;
    sky.holeOffset = r.holeOffset;
    sky.holeAngleDeg = 30;
    sky.speckle = r.speckle;
    sky.skyLevel = 20;
    sky.readNoise = 2;
    sky.photonGain = 4;
    const double alpha = sky.seeingFwhm / (2 * std::sqrt(std::pow(2.0, 1 / sky.moffatBeta) - 1));
    const double starLight = std::numbers::pi * alpha * alpha / (sky.moffatBeta - 1);
    const double ringArea =
        std::numbers::pi * sky.ringRadius * sky.ringRadius * (1 - r.obstruction * r.obstruction);
    sky.brightness = sky.skyLevel + std::max(70 * ringArea / starLight, 200.0);
    return sky;
}

// The half-flux diameter of light without noise about its light-weighted centre, each
// pixel's light spread over its square (10 x 10 parts), as SEP's flux_radius takes it.
inline double exactHfd(const std::vector<double>& levels, int width, double sky) {
    double total = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double v = levels[i] - sky;
        total += v;
        cx += v * double(int(i) % width);
        cy += v * double(int(i) / width);
    }
    cx /= total;
    cy /= total;
    constexpr int Parts = 10;
    constexpr double Bin = 0.02;
    std::vector<double> byRadius(std::size_t(width * 1.5 / Bin) + 2, 0.0);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double v = (levels[i] - sky) / (Parts * Parts);
        const int x = int(i) % width, y = int(i) / width;
        for (int b = 0; b < Parts; ++b)
            for (int a = 0; a < Parts; ++a) {
                const double r =
                    std::hypot(x - 0.5 + (a + 0.5) / Parts - cx, y - 0.5 + (b + 0.5) / Parts - cy);
                byRadius[std::size_t(r / Bin)] += v;
            }
    }
    double enclosed = 0;
    for (std::size_t k = 0; k < byRadius.size(); ++k) {
        if (enclosed + byRadius[k] >= total / 2)
            return 2 * Bin * (double(k) + (total / 2 - enclosed) / byRadius[k]);
        enclosed += byRadius[k];
    }
    return 0;
}

// The same star's light without noise.
inline double exactHfd(const nuvarel::capture_sim::SkyConfig& sky) {
    nuvarel::capture_sim::SkyConfig quiet = sky;
    quiet.readNoise = 0;
    quiet.photonGain = 0;
    return exactHfd(nuvarel::capture_sim::StarField(quiet).levels(0, 1.0), sky.width, sky.skyLevel);
}

} // namespace rings
