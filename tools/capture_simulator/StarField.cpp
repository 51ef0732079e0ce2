#include "capture_simulator/StarField.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <tuple>
#include <utility>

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

enum Stream : std::uint64_t {
    Placement = 1,
    Jitter = 2,
    Noise = 3,
    Companion = 4,
    Hot = 5,
    Pupil = 6,
    Photon = 7,
};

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

// Waves across the aperture, `count` of them, their spatial frequencies between lo and hi
// cycles per aperture radius, in random directions and phases.
std::vector<PupilWave> drawWaves(std::uint64_t seed, std::uint64_t first, int count, double lo,
                                 double hi) {
    std::vector<PupilWave> waves;
    for (int k = 0; k < count; ++k) {
        const auto n = first + 4 * static_cast<std::uint64_t>(k);
        const double f = lo + (hi - lo) * uniform(hash(seed, Pupil, n, 0));
        const double direction = 2.0 * Pi * uniform(hash(seed, Pupil, n + 1, 0));
        waves.push_back({f * std::cos(direction), f * std::sin(direction),
                         2.0 * Pi * uniform(hash(seed, Pupil, n + 2, 0)),
                         0.5 + 0.5 * uniform(hash(seed, Pupil, n + 3, 0))});
    }
    return waves;
}

double waveSum(const std::vector<PupilWave>& waves, double u, double v) {
    double sum = 0.0;
    for (const PupilWave& w : waves) {
        sum += w.amplitude * std::cos(2.0 * Pi * (w.fu * u + w.fv * v) + w.phase);
    }
    return sum;
}

// The middle of the waves' range over the aperture and one over its span, from a grid.
std::pair<double, double> waveRange(const std::vector<PupilWave>& waves) {
    constexpr int Steps = 64;
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int j = 0; j <= Steps; ++j) {
        for (int i = 0; i <= Steps; ++i) {
            const double u = 2.0 * i / Steps - 1.0, v = 2.0 * j / Steps - 1.0;
            if (u * u + v * v <= 1.0) {
                const double w = waveSum(waves, u, v);
                lo = std::min(lo, w);
                hi = std::max(hi, w);
            }
        }
    }
    return {(lo + hi) / 2.0, hi > lo ? 1.0 / (hi - lo) : 0.0};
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
    if (!(config.holeOffset >= 0.0 && config.holeOffset <= 1.0 - config.obstruction &&
          config.vanes >= 0 && config.vanes <= 8 && config.vaneWidth >= 0.0 &&
          config.vaneWidth <= 0.2 && config.unevenness >= 0.0 && config.unevenness <= 1.0 &&
          config.speckle >= 0.0 && config.speckle <= 1.0 && config.photonGain >= 0.0)) {
        throw std::invalid_argument("aperture parameters out of range");
    }
    const BahtinovMask& mask = config.mask;
    if (mask.on && !(mask.outerAngleDeg > 0.0 && mask.outerAngleDeg < 180.0 && mask.length > 0.0 &&
                     mask.width > 0.0 && mask.brightness >= 0.0)) {
        throw std::invalid_argument("mask parameters out of range");
    }
    smoothWaves_ = drawWaves(config.seed, 0, 6, 0.3, 1.0);
    grainWaves_ = drawWaves(config.seed, 1000, 24, 1.5, 3.5);
    std::tie(smoothMid_, smoothScale_) = waveRange(smoothWaves_);
    std::tie(grainMid_, grainScale_) = waveRange(grainWaves_);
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

bool StarField::evenPupil() const {
    return config_.holeOffset == 0.0 && config_.vanes == 0 && config_.unevenness == 0.0 &&
           config_.speckle == 0.0;
}

double StarField::pupil(double u, double v) const {
    if (u * u + v * v > 1.0) {
        return 0.0;
    }
    const double holeAngle = config_.holeAngleDeg * Pi / 180.0;
    const double du = u - config_.holeOffset * std::cos(holeAngle);
    const double dv = v - config_.holeOffset * std::sin(holeAngle);
    if (du * du + dv * dv < config_.obstruction * config_.obstruction) {
        return 0.0;
    }
    for (int k = 0; k < config_.vanes; ++k) {
        const double angle = (config_.vaneAngleDeg + 360.0 * k / config_.vanes) * Pi / 180.0;
        const double along = du * std::cos(angle) + dv * std::sin(angle);
        const double across = -du * std::sin(angle) + dv * std::cos(angle);
        // vaneWidth is a share of the diameter: that many radii across, half on either side.
        if (along > 0.0 && std::abs(across) < config_.vaneWidth) {
            return 0.0;
        }
    }
    double brightness = 1.0;
    if (config_.unevenness > 0.0) {
        brightness +=
            config_.unevenness * smoothScale_ * (waveSum(smoothWaves_, u, v) - smoothMid_);
    }
    if (config_.speckle > 0.0) {
        brightness += config_.speckle * grainScale_ * (waveSum(grainWaves_, u, v) - grainMid_);
    }
    return brightness;
}

// The aperture's image sampled over each pixel, its light then spread by the seeing PSF
// (within `reach` px): the same light as the round profile's, in any pupil's shape.
void StarField::addPupilImage(std::vector<double>& sky, double cx, double cy, double amplitude,
                              double focus, double reach) const {
    const double radius = std::abs(focus) * ringRadius_;
    // On the other side of focus the rays have crossed: the image is turned over.
    const double turn = focus < 0.0 ? -1.0 : 1.0;
    const int sub = std::clamp(static_cast<int>(std::ceil(8.0 / radius)), 3, 64);
    const int px0 = static_cast<int>(std::floor(cx - radius));
    const int py0 = static_cast<int>(std::floor(cy - radius));
    const int side = static_cast<int>(std::ceil(2.0 * radius)) + 2;
    std::vector<double> weight(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    double total = 0.0;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            double w = 0.0;
            for (int b = 0; b < sub; ++b) {
                for (int a = 0; a < sub; ++a) {
                    const double x = px0 + i - 0.5 + (a + 0.5) / sub;
                    const double y = py0 + j - 0.5 + (b + 0.5) / sub;
                    w += pupil(turn * (x - cx) / radius, turn * (cy - y) / radius);
                }
            }
            weight[static_cast<std::size_t>(j) * static_cast<std::size_t>(side) +
                   static_cast<std::size_t>(i)] = w;
            total += w;
        }
    }
    if (total <= 0.0) {
        return;
    }
    const Moffat psf{alpha_, config_.moffatBeta};
    const int k = static_cast<int>(std::ceil(reach));
    const int kside = 2 * k + 1;
    std::vector<double> kernel(static_cast<std::size_t>(kside) * static_cast<std::size_t>(kside));
    for (int dy = -k; dy <= k; ++dy) {
        for (int dx = -k; dx <= k; ++dx) {
            const double r = std::hypot(dx, dy);
            kernel[static_cast<std::size_t>(dy + k) * static_cast<std::size_t>(kside) +
                   static_cast<std::size_t>(dx + k)] = r <= reach ? psf(r) : 0.0;
        }
    }
    const int width = config_.width;
    const int height = config_.height;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const double w = weight[static_cast<std::size_t>(j) * static_cast<std::size_t>(side) +
                                    static_cast<std::size_t>(i)];
            if (w <= 0.0) {
                continue;
            }
            const double light = amplitude * w / total;
            const int x0 = px0 + i, y0 = py0 + j;
            for (int dy = std::max(-k, -y0); dy <= std::min(k, height - 1 - y0); ++dy) {
                double* row = sky.data() +
                              static_cast<std::size_t>(y0 + dy) * static_cast<std::size_t>(width);
                const double* krow = kernel.data() + static_cast<std::size_t>(dy + k) *
                                                         static_cast<std::size_t>(kside);
                for (int dx = std::max(-k, -x0); dx <= std::min(k, width - 1 - x0); ++dx) {
                    row[x0 + dx] += light * krow[dx + k];
                }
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
        if (!evenPupil() && std::abs(focus) * ringRadius_ >= 0.01) {
            addPupilImage(sky, cx, cy, star.amplitude, focus,
                          radius - std::abs(focus) * ringRadius_);
            if (config_.mask.on) {
                addSpikes(sky, cx, cy, star.amplitude, focus);
            }
            continue;
        }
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

    if (config_.photonGain > 0.0) {
        for (std::size_t i = 0; i < sky.size(); ++i) {
            sky[i] += std::sqrt(std::max(sky[i], 0.0) / config_.photonGain) *
                      gaussian(hash(config_.seed, Photon, frame, i));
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
