#pragma once

#include "analysis/IntensityRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

// Star frames whose answer is known exactly: shapes drawn on a sky of known level, with
// Gaussian read noise, quantised to 8 bits and clipped at 255 as a webcam frame is.
namespace stars {

// Light above the sky at offset (dx, dy) from the star's centre.
using Shape = std::function<double(double dx, double dy)>;

inline Shape gaussian(double sigma, double peak) {
    return [=](double dx, double dy) {
        return peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
    };
}
inline double gaussianHfd(double sigma) {
    return 2 * std::sqrt(2 * std::numbers::ln2) * sigma;
}

// A Gaussian star of the given total light as a sensor records it: each pixel holds the
// light that falls on its square (add it with sub = 1).
inline Shape integratedGaussian(double sigma, double light) {
    const auto across = [=](double d) {
        return 0.5 * (std::erf((d + 0.5) / (sigma * std::sqrt(2.0))) -
                      std::erf((d - 0.5) / (sigma * std::sqrt(2.0))));
    };
    return [=](double dx, double dy) { return light * across(dx) * across(dy); };
}
// The half-flux diameter of that recorded light, each pixel's share spread over its square:
// the Gaussian blurred by the pixel's box, whose enclosed light is found on a fine grid.
inline double integratedGaussianHfd(double sigma) {
    const auto across = [=](double d) {
        return 0.5 * (std::erf((d + 0.5) / (sigma * std::sqrt(2.0))) -
                      std::erf((d - 0.5) / (sigma * std::sqrt(2.0))));
    };
    constexpr double Step = 0.01, Bin = 0.001;
    const int half = int(std::ceil((4 * sigma + 1) / Step));
    std::vector<double> share(2 * std::size_t(half));
    for (int i = -half; i < half; ++i)
        share[std::size_t(i + half)] = across((i + 0.5) * Step) * Step;
    std::vector<double> byRadius(std::size_t(half * 1.5 * Step / Bin) + 2, 0.0);
    double total = 0;
    for (int j = -half; j < half; ++j)
        for (int i = -half; i < half; ++i) {
            const double light = share[std::size_t(i + half)] * share[std::size_t(j + half)];
            byRadius[std::size_t(std::hypot(i + 0.5, j + 0.5) * Step / Bin)] += light;
            total += light;
        }
    double enclosed = 0;
    for (std::size_t k = 0; k < byRadius.size(); ++k) {
        enclosed += byRadius[k];
        if (enclosed >= total / 2)
            return 2 * (double(k) + 0.5) * Bin;
    }
    return 0;
}

// Moffat (1969): I(r) = peak (1 + r^2 / alpha^2)^-beta.
inline Shape moffat(double alpha, double beta, double peak) {
    return [=](double dx, double dy) {
        return peak * std::pow(1 + (dx * dx + dy * dy) / (alpha * alpha), -beta);
    };
}
inline double moffatHfd(double alpha, double beta) {
    return 2 * alpha * std::sqrt(std::pow(2.0, 1 / (beta - 1)) - 1);
}

// A far-defocused star through an obstructed telescope: a uniform ring of radii a < b.
inline Shape ring(double a, double b, double level) {
    return [=](double dx, double dy) {
        const double r = std::hypot(dx, dy);
        return r >= a && r < b ? level : 0.0;
    };
}
inline double ringHfd(double a, double b) {
    return 2 * std::sqrt((a * a + b * b) / 2);
}

class Frame {
  public:
    Frame(int width, int height, double sky)
        : width_(width), height_(height), light_(std::size_t(width) * height, sky) {}

    // Adds a star; each pixel takes the shape at its centre, or the mean of sub x sub
    // samples over its area for shapes with sharp edges.
    Frame& add(const Shape& shape, double cx, double cy, int sub = 1) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                double sum = 0;
                for (int j = 0; j < sub; ++j)
                    for (int i = 0; i < sub; ++i)
                        sum +=
                            shape(x + (i + 0.5) / sub - 0.5 - cx, y + (j + 0.5) / sub - 0.5 - cy);
                light_[std::size_t(y) * width_ + x] += sum / (sub * sub);
            }
        return *this;
    }

    // The 8-bit frame with read noise of the given standard deviation. Box-Muller over the
    // standard's fixed mt19937 stream, so every platform draws the same frame.
    std::vector<std::uint8_t> pixels(double noise, std::uint32_t seed = 1) const {
        std::mt19937 random(seed);
        const auto uniform = [&] { return (random() + 0.5) / 4294967296.0; };
        std::vector<std::uint8_t> out(light_.size());
        for (std::size_t i = 0; i < light_.size(); ++i) {
            const double n =
                std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
            out[i] = std::uint8_t(std::clamp(std::floor(light_[i] + noise * n + 0.5), 0.0, 255.0));
        }
        return out;
    }

    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_, height_;
    std::vector<double> light_;
};

// Rows over pixels that must outlive them.
inline nuvarel::IntensityRows rows(const std::vector<std::uint8_t>& pixels, int width, int height) {
    return nuvarel::IntensityRows::fromGrey(width, height, pixels.data(), std::size_t(width));
}

} // namespace stars
