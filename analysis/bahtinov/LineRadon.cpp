// The maths, its sources and the conventions are set out in LineRadon.h.

#include "analysis/bahtinov/LineRadon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvarel {

double directionGap(double a, double b) {
    const double d = std::fmod(std::abs(a - b), std::numbers::pi);
    return std::min(d, std::numbers::pi - d);
}

std::vector<LinePeak> radonPeaks(const std::vector<WeightedPoint>& points, double maxOffset,
                                 int angleSteps, int count, double minSeparation) {
    const int half = int(std::ceil(maxOffset));
    const int bins = 2 * half + 1; // bin j holds p = j - half
    const int steps = angleSteps;
    const double step = std::numbers::pi / steps;
    // Single precision where the votes pile up: a few thousand votes, whose rounding is a
    // share of their size whatever the picture's depth, far below the noise they carry.
    std::vector<float> sine(static_cast<std::size_t>(steps)),
        cosine(static_cast<std::size_t>(steps));
    for (int k = 0; k < steps; ++k) {
        sine[std::size_t(k)] = float(std::sin(k * step));
        cosine[std::size_t(k)] = float(std::cos(k * step));
    }
    std::vector<float> votes(std::size_t(steps) * std::size_t(bins), 0.0f);
    for (const WeightedPoint& pt : points) {
        // p = r sin(φ - θ) for the point at (r, φ): it stays within the offsets only for θ
        // within asin(half / r) of φ (modulo π), so only those directions are visited.
        const double r = std::sqrt(double(pt.u) * pt.u + double(pt.v) * pt.v);
        int first = 0, last = steps - 1;
        if (r > half + 1.0) {
            const double phi = std::atan2(double(pt.v), double(pt.u));
            const double reach = std::asin(half / r);
            first = int(std::floor((phi - reach) / step)) - 1;
            last = int(std::ceil((phi + reach) / step)) + 1;
        }
        const float top = float(bins - 1);
        int k = ((first % steps) + steps) % steps;
        for (int i = first; i <= last; ++i, k = k + 1 == steps ? 0 : k + 1) {
            const float f =
                -pt.u * sine[std::size_t(k)] + pt.v * cosine[std::size_t(k)] + float(half);
            if (f < 0.0f || f >= top)
                continue;
            const int j = int(f);
            const float t = f - float(j);
            float* at = votes.data() + std::ptrdiff_t(k) * bins + j;
            at[0] += pt.weight * (1.0f - t);
            at[1] += pt.weight * t;
        }
    }
    std::vector<double> acc(votes.begin(), votes.end());
    auto cell = [&](int k, int j) -> double& { return acc[std::size_t(k * bins + j)]; };

    std::vector<double> column(static_cast<std::size_t>(steps));
    for (int j = 0; j < bins; ++j) {
        for (int k = 0; k < steps; ++k)
            column[std::size_t(k)] = cell(k, j);
        const auto mid = column.begin() + steps / 2;
        std::nth_element(column.begin(), mid, column.end());
        const double median = *mid;
        for (int k = 0; k < steps; ++k)
            cell(k, j) -= median;
    }

    // Neighbours across θ = 0 / π are the same lines with the normal reversed.
    auto at = [&](int k, int j) {
        if (k < 0) {
            k += steps;
            j = bins - 1 - j;
        } else if (k >= steps) {
            k -= steps;
            j = bins - 1 - j;
        }
        if (j < 0 || j >= bins)
            return -HUGE_VAL;
        return cell(k, j);
    };
    auto vertex = [](double a, double b, double c) {
        const double curvature = a - 2.0 * b + c;
        if (!std::isfinite(curvature) || curvature >= 0.0)
            return 0.0; // at the edge of the offsets, or flat
        return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    };

    std::vector<LinePeak> peaks;
    for (int k = 0; k < steps; ++k)
        for (int j = 0; j < bins; ++j) {
            const double v = cell(k, j);
            // Most cells fail on a neighbour in their own row: try those first.
            if (v <= 0.0 || (j > 0 && cell(k, j - 1) >= v) || (j + 1 < bins && cell(k, j + 1) > v))
                continue;
            bool top = true;
            for (int dk = -1; dk <= 1 && top; ++dk)
                for (int dj = -1; dj <= 1 && top; ++dj) {
                    if (dk == 0 && dj == 0)
                        continue;
                    const double n = at(k + dk, j + dj);
                    // Ties go to the first of equal neighbours, so a flat top gives one peak.
                    top = (dk < 0 || (dk == 0 && dj < 0)) ? v > n : v >= n;
                }
            if (!top)
                continue;
            const double dk = vertex(at(k - 1, j), v, at(k + 1, j));
            const double dj = vertex(at(k, j - 1), v, at(k, j + 1));
            double angle = (k + dk) * step;
            double offset = j + dj - half;
            if (angle < 0.0) {
                angle += std::numbers::pi;
                offset = -offset;
            } else if (angle >= std::numbers::pi) {
                angle -= std::numbers::pi;
                offset = -offset;
            }
            peaks.push_back({angle, offset, v});
        }
    std::sort(peaks.begin(), peaks.end(),
              [](const LinePeak& a, const LinePeak& b) { return a.strength > b.strength; });

    std::vector<LinePeak> chosen;
    for (const LinePeak& peak : peaks) {
        if (int(chosen.size()) == count)
            break;
        const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const LinePeak& c) {
            return directionGap(c.angle, peak.angle) >= minSeparation;
        });
        if (apart)
            chosen.push_back(peak);
    }
    return chosen;
}

} // namespace nuvarel
