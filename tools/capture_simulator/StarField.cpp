#include "capture_simulator/StarField.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace nuvarel::capture_sim {
namespace {

constexpr double Pi = std::numbers::pi;

// SplitMix64 finaliser: a counter-based generator, so any frame's noise can be recomputed
// on its own, in any order, by a test or by the simulator.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

enum Stream : std::uint64_t { Placement = 1, Jitter = 2, Noise = 3, Companion = 4, Hot = 5 };

std::uint64_t hash(std::uint64_t seed, Stream stream, std::uint64_t a, std::uint64_t b) {
    return mix(mix(mix(seed ^ (stream * 0xD1B54A32D192ED03ull)) + a) + b);
}

double uniform(std::uint64_t h) {
    return static_cast<double>(h >> 11) * 0x1.0p-53; // [0, 1)
}

// Sum of four uniforms (Irwin-Hall), rescaled to unit variance: close enough to a normal
// distribution for sensor noise, and free of libm so every platform draws the same frame.
double gaussian(std::uint64_t h) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<double>((h >> (16 * i)) & 0xFFFF) / 65536.0;
    }
    return (sum - 2.0) * std::numbers::sqrt3;
}

struct Moffat {
    double alpha;
    double beta;

    double operator()(double s) const {
        const double q = s / alpha;
        return std::pow(1.0 + q * q, -beta);
    }
    // Integral of the profile over a disc of radius a around its centre (closed form).
    double enclosed(double a) const {
        const double q = a / alpha;
        return Pi * alpha * alpha / (beta - 1.0) * (1.0 - std::pow(1.0 + q * q, 1.0 - beta));
    }
};

// The Moffat profile integrated over a uniform disc of radius R, seen at distance r from the
// disc's centre. Both shapes are round, so the 2-D convolution folds into one integral over
// the distance s from the point: whole circles count while they lie inside the disc, and
// only the arc inside it counts where a circle crosses the rim.
double discConvolution(const Moffat& psf, double R, double r) {
    if (R <= 0.0) {
        return 0.0;
    }
    double total = r < R ? psf.enclosed(R - r) : 0.0;
    const double lo = std::abs(R - r);
    const double hi = R + r;
    if (hi - lo <= 0.0) {
        return total;
    }
    const int steps = std::clamp(static_cast<int>((hi - lo) / 0.1), 16, 128);
    const double ds = (hi - lo) / steps;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double s = lo + (i + 0.5) * ds;
        const double c = std::clamp((R * R - r * r - s * s) / (2.0 * r * s), -1.0, 1.0);
        sum += psf(s) * 2.0 * (Pi - std::acos(c)) * s; // arc length inside the disc / s
    }
    return total + sum * ds;
}

constexpr double TableStep = 0.1;             // px; the profile is smooth enough for linear steps
constexpr double FaintestContribution = 0.02; // grey levels; beyond this a star is sky

} // namespace

StarField::StarField(const SkyConfig& config) : config_(config) {
    if (config.width <= 0 || config.height <= 0) {
        throw std::invalid_argument("frame size must be positive");
    }
    if (config.stars < 0 || config.seeingFwhm <= 0.0 || config.moffatBeta <= 1.0 ||
        config.obstruction < 0.0 || config.obstruction >= 1.0 || config.ringRadius < 0.0 ||
        config.jitter < 0.0 || config.readNoise < 0.0 || config.brightness < 0.0 ||
        config.hotPixels < 0 || config.companionDistance < 0.0 ||
        config.companionBrightness < 0.0 || config.companionBrightness > 1.0) {
        throw std::invalid_argument("sky parameters out of range");
    }
    const BahtinovMask& mask = config.mask;
    if (mask.on && !(mask.outerAngleDeg > 0.0 && mask.outerAngleDeg < 180.0 && mask.length > 0.0 &&
                     mask.width > 0.0 && mask.brightness >= 0.0)) {
        throw std::invalid_argument("mask parameters out of range");
    }
    const double beta = config.moffatBeta;
    alpha_ = config.seeingFwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0));
    // A bigger default ring would spread a 200-level star's light below the noise.
    ringRadius_ = config.ringRadius > 0.0
                      ? config.ringRadius
                      : std::min(12.0, std::max(4.0, std::min(config.width, config.height) / 8.0));

    // Keep full rings inside the frame and apart from each other where the frame allows it.
    const double w = config.width - 1.0;
    const double h = config.height - 1.0;
    const double margin = std::min({ringRadius_ + 2.0 * config.seeingFwhm, w / 2.0, h / 2.0});
    const double minSeparation = 2.0 * ringRadius_ + 4.0 * config.seeingFwhm;
    const double top = std::max(0.0, config.brightness - config.skyLevel);
    for (int i = 0; i < config.stars; ++i) {
        Star star;
        for (std::uint64_t attempt = 0; attempt < 200; ++attempt) {
            const std::uint64_t hx = hash(config.seed, Placement, 2 * i, attempt);
            const std::uint64_t hy = hash(config.seed, Placement, 2 * i + 1, attempt);
            // On a pixel centre, so the set brightness is the peak whenever seeing is still.
            star.x = std::round(margin + uniform(hx) * (w - 2.0 * margin));
            star.y = std::round(margin + uniform(hy) * (h - 2.0 * margin));
            const bool clear = std::none_of(stars_.begin(), stars_.end(), [&](const Star& s) {
                return std::hypot(s.x - star.x, s.y - star.y) < minSeparation;
            });
            if (clear) {
                break;
            }
        }
        // The first star is the brightest, so there is one clear target to focus on.
        star.amplitude =
            i == 0 ? top : top * (0.3 + 0.45 * uniform(hash(config.seed, Placement, i, 999)));
        stars_.push_back(star);
    }

    if (config.companionDistance > 0.0 && !stars_.empty()) {
        const Star first = stars_.front();
        Star companion;
        companion.amplitude = first.amplitude * config.companionBrightness;
        // Another angle while the drawn one puts it off the frame.
        for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
            const double angle = 2.0 * Pi * uniform(hash(config.seed, Companion, 0, attempt));
            companion.x = first.x + config.companionDistance * std::cos(angle);
            companion.y = first.y - config.companionDistance * std::sin(angle);
            if (companion.x >= 0.0 && companion.x <= w && companion.y >= 0.0 && companion.y <= h) {
                break;
            }
        }
        stars_.push_back(companion);
    }

    // Apart from every star, so a star's light is never mistaken for a stuck pixel's.
    constexpr double HotPixelClearance = 6.0;
    for (int i = 0; i < config.hotPixels; ++i) {
        const auto n = static_cast<std::uint64_t>(i);
        for (std::uint64_t attempt = 0; attempt < 1000; ++attempt) {
            // A place on the frame, 0..size-1, from one draw.
            const auto place = [&](std::uint64_t draw, int size) {
                const double u = uniform(hash(config.seed, Hot, draw, attempt));
                return std::min(size - 1, static_cast<int>(u * size));
            };
            HotPixel pixel;
            pixel.x = place(3 * n, config.width);
            pixel.y = place(3 * n + 1, config.height);
            const bool clear =
                std::none_of(stars_.begin(), stars_.end(),
                             [&](const Star& s) {
                                 return std::hypot(s.x - pixel.x, s.y - pixel.y) <
                                        HotPixelClearance;
                             }) &&
                std::none_of(hotPixels_.begin(), hotPixels_.end(),
                             [&](const HotPixel& p) { return p.x == pixel.x && p.y == pixel.y; });
            if (clear) {
                pixel.level = 150.0 + 100.0 * uniform(hash(config.seed, Hot, 3 * n + 2, 0));
                hotPixels_.push_back(pixel);
                break;
            }
        }
    }
}

double StarField::profile(double r, double focus) const {
    const Moffat psf{alpha_, config_.moffatBeta};
    const double outer = std::abs(focus) * ringRadius_;
    if (outer < 0.01) {
        return psf(r);
    }
    const double inner = config_.obstruction * outer;
    const double area = Pi * (outer * outer - inner * inner);
    return (discConvolution(psf, outer, r) - discConvolution(psf, inner, r)) / area;
}

void StarField::addSpikes(std::vector<double>& sky, double cx, double cy, double amplitude,
                          double focus) const {
    const BahtinovMask& mask = config_.mask;
    // Defocus blurs each spike across by a share of the star's ring; the light across it
    // is kept, so a wider spike is fainter.
    const double blur = 0.15 * std::abs(focus) * ringRadius_;
    const double sigma = std::sqrt(mask.width * mask.width + blur * blur);
    const double peak = mask.brightness * amplitude * mask.width / sigma;
    if (peak <= FaintestContribution) {
        return;
    }
    const double reach = mask.length * std::log(peak / FaintestContribution);
    const double across = 5.0 * sigma;

    struct Line {
        double sine, cosine, offset;
    };
    const double middle = (mask.middleSideDeg - 90.0) * Pi / 180.0;
    const double half = mask.outerAngleDeg / 2.0 * Pi / 180.0;
    const Line lines[3] = {
        {std::sin(middle - half), std::cos(middle - half), 0.0},
        {std::sin(middle), std::cos(middle), bahtinovOffset(focus)},
        {std::sin(middle + half), std::cos(middle + half), 0.0},
    };
    const int width = config_.width;
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int y1 = std::min(config_.height - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y) {
        double* row = sky.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const double v = cy - y; // up
        for (int x = x0; x <= x1; ++x) {
            const double u = x - cx;
            for (const Line& l : lines) {
                const double d = -u * l.sine + v * l.cosine - l.offset;
                if (std::abs(d) > across) {
                    continue;
                }
                const double t = std::abs(u * l.cosine + v * l.sine);
                if (t <= reach) {
                    row[x] += peak * std::exp(-t / mask.length - d * d / (2.0 * sigma * sigma));
                }
            }
        }
    }
}

std::vector<double> StarField::levels(std::int64_t frameIndex, double focus) const {
    const int width = config_.width;
    const int height = config_.height;
    const auto frame = static_cast<std::uint64_t>(frameIndex);
    std::vector<double> sky(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                            config_.skyLevel);

    // The star's reach: where its focused wing has faded below a trace, plus the ring.
    const double beta = config_.moffatBeta;
    auto reach = [&](double amplitude) {
        const double q = std::pow(std::max(amplitude, 1.0) / FaintestContribution, 1.0 / beta);
        return std::abs(focus) * ringRadius_ + alpha_ * std::sqrt(q - 1.0) + 1.0;
    };
    double maxReach = 0.0;
    for (const Star& star : stars_) {
        maxReach = std::max(maxReach, reach(star.amplitude));
    }
    // Every star shares the optics, so one radial table per frame serves them all.
    std::vector<double> table(static_cast<std::size_t>(maxReach / TableStep) + 2);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = profile(static_cast<double>(i) * TableStep, focus);
    }
    auto lookup = [&](double r) {
        const double pos = r / TableStep;
        const auto i = static_cast<std::size_t>(pos);
        if (i + 1 >= table.size()) {
            return 0.0;
        }
        const double t = pos - static_cast<double>(i);
        return table[i] * (1.0 - t) + table[i + 1] * t;
    };

    // Seeing moves the whole field together (tip-tilt), and each star a little on its own.
    const double tiltX = config_.jitter * gaussian(hash(config_.seed, Jitter, frame, 0));
    const double tiltY = config_.jitter * gaussian(hash(config_.seed, Jitter, frame, 1));
    for (std::size_t n = 0; n < stars_.size(); ++n) {
        const Star& star = stars_[n];
        const std::uint64_t k = 2 * (n + 1);
        const double cx =
            star.x + tiltX + 0.5 * config_.jitter * gaussian(hash(config_.seed, Jitter, frame, k));
        const double cy = star.y + tiltY +
                          0.5 * config_.jitter * gaussian(hash(config_.seed, Jitter, frame, k + 1));
        const double radius = reach(star.amplitude);
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - radius)));
        const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + radius)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - radius)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + radius)));
        for (int y = y0; y <= y1; ++y) {
            double* row =
                sky.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = x0; x <= x1; ++x) {
                row[x] += star.amplitude * lookup(std::hypot(x - cx, y - cy));
            }
        }
        if (config_.mask.on) {
            addSpikes(sky, cx, cy, star.amplitude, focus);
        }
    }

    if (config_.readNoise > 0.0) {
        for (std::size_t i = 0; i < sky.size(); ++i) {
            sky[i] += config_.readNoise * gaussian(hash(config_.seed, Noise, frame, i));
        }
    }
    for (const HotPixel& pixel : hotPixels_) {
        sky[static_cast<std::size_t>(pixel.y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(pixel.x)] = pixel.level;
    }
    return sky;
}

namespace {

// The sky's grey levels rounded to a sensor's, `scale` levels of it to one grey level.
template <typename Level>
SensorImage<Level> quantised(const std::vector<double>& sky, int width, int height, double scale) {
    constexpr double top = std::numeric_limits<Level>::max();
    SensorImage<Level> image{width, height, std::vector<Level>(sky.size())};
    for (std::size_t i = 0; i < sky.size(); ++i)
        image.pixels[i] =
            static_cast<Level>(std::clamp(std::floor(sky[i] * scale + 0.5), 0.0, top));
    return image;
}

} // namespace

GreyImage StarField::render(std::int64_t frameIndex, double focus) const {
    return quantised<std::uint8_t>(levels(frameIndex, focus), config_.width, config_.height, 1.0);
}

DeepImage StarField::render16(std::int64_t frameIndex, double focus) const {
    return quantised<std::uint16_t>(levels(frameIndex, focus), config_.width, config_.height,
                                    257.0);
}

} // namespace nuvarel::capture_sim
