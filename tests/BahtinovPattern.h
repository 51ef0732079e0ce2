#pragma once

// Synthetic Bahtinov patterns for the tests: a clipped star, three spikes of Gaussian
// cross-section, sky and noise, in 8-bit levels.

#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace nuvarel::testing {

struct SpikePattern {
    int width = 200;
    int height = 180;
    double starX = 100.3; // core centre, picture coordinates
    double starY = 89.6;
    double coreAmplitude = 700.0; // levels above sky before clipping at 255
    double coreSigma = 2.0;

    bool spikes = true;
    bool middle = true; // false leaves the X alone
    // Where the outer spikes cross, from the core's centre (picture coordinates).
    double crossingDx = 0.6;
    double crossingDy = -0.4;
    // The middle spike's direction (degrees counter-clockwise on screen) and its distance
    // from the crossing, positive towards its normal (-sin, cos) turned counter-clockwise:
    // for a horizontal middle spike, positive is up.
    double middleDeg = 0.0;
    double errorPx = 0.0;
    double outerDeg = 30.0;    // angle between the outer spikes
    double outerSkewDeg = 0.0; // turns the outer pair against the middle spike
    double spikeAmplitude = 60.0;
    double spikeWidth = 1.3;  // σ of the cross-section, px
    double fadeLength = 0.0;  // px; 0 keeps the spikes at full brightness
    double spikeLength = 0.0; // px each side of the crossing; 0 runs them across the frame

    double sky = 20.0;
    double noise = 2.0;
    // Neighbouring pixels' noise shared, as a colour camera's interpolation and a video
    // codec leave it: each pixel's noise is the mean of a grain x grain box of white noise,
    // scaled back to `noise`.
    int grain = 1;
    unsigned seed = 1;

    // A second star (double star), 0 amplitude for none.
    double companionDx = 0.0;
    double companionDy = 0.0;
    double companionAmplitude = 0.0;

    struct Frame {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
        IntensityRows rows() const {
            return IntensityRows::fromGrey(width, height, pixels.data(), std::size_t(width));
        }
    };

    Frame render() const {
        constexpr double Degree = std::numbers::pi / 180.0;
        struct Line {
            double angle, offset; // about the crossing, y up
            double sine = std::sin(angle), cosine = std::cos(angle);
        };
        const double half = outerDeg / 2.0;
        const Line lines[3] = {
            {(middleDeg - half + outerSkewDeg) * Degree, 0.0},
            {middleDeg * Degree, errorPx},
            {(middleDeg + half + outerSkewDeg) * Degree, 0.0},
        };
        const double crossX = starX + crossingDx, crossY = starY + crossingDy;
        // Light below a millionth of a level is left out: exp() of far pixels costs most.
        constexpr double Faintest = -30.0;
        auto gauss2d = [](double amplitude, double d2, double sigma) {
            const double x = -d2 / (2 * sigma * sigma);
            return x < Faintest ? 0.0 : amplitude * std::exp(x);
        };
        std::mt19937 random(seed);
        std::normal_distribution<double> gauss(0.0, noise * grain);
        std::vector<double> white;
        if (grain > 1 && noise > 0.0) {
            white.resize(std::size_t((width + grain) * (height + grain)));
            for (double& w : white)
                w = gauss(random);
        }
        auto noiseAt = [&](int x, int y) {
            if (noise <= 0.0)
                return 0.0;
            if (white.empty())
                return gauss(random);
            double sum = 0.0;
            for (int dy = 0; dy < grain; ++dy)
                for (int dx = 0; dx < grain; ++dx)
                    sum += white[std::size_t((y + dy) * (width + grain) + x + dx)];
            return sum / (grain * grain);
        };
        Frame f{width, height, std::vector<std::uint8_t>(std::size_t(width * height))};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double r2 = (x - starX) * (x - starX) + (y - starY) * (y - starY);
                double level = sky + gauss2d(coreAmplitude, r2, coreSigma);
                if (companionAmplitude > 0.0) {
                    const double dx = x - starX - companionDx, dy = y - starY - companionDy;
                    level += gauss2d(companionAmplitude, dx * dx + dy * dy, coreSigma);
                }
                if (spikes) {
                    const double u = x - crossX, v = crossY - y;
                    for (const Line& l : lines) {
                        if (!middle && &l == &lines[1])
                            continue;
                        const double d = -u * l.sine + v * l.cosine - l.offset;
                        const double t = u * l.cosine + v * l.sine;
                        if (spikeLength > 0.0 && std::abs(t) > spikeLength)
                            continue;
                        const double fade =
                            fadeLength > 0.0 ? fadeLength / (fadeLength + std::abs(t)) : 1.0;
                        level += gauss2d(spikeAmplitude * fade, d * d, spikeWidth);
                    }
                }
                level += noiseAt(x, y);
                f.pixels[std::size_t(y * width + x)] =
                    std::uint8_t(std::clamp(std::round(level), 0.0, 255.0));
            }
        return f;
    }
};

} // namespace nuvarel::testing
