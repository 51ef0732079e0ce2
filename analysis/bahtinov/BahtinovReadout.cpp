/*
 * Turns a BahtinovMeasure into read-out text: a signed headline, the side of focus, and a detail
 * line with spike directions, uncertainty and confidence. The headline and the side both treat an
 * error below InFocusPx as zero, so they never disagree.
 */
#include "analysis/bahtinov/BahtinovReadout.h"

#include <cmath>
#include <cstdio>

namespace nuvarel {
namespace {

// A 32-byte buffer: snprintf cuts anything longer to 31 characters.
std::string format(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

std::string bahtinovHeadline(const BahtinovMeasure& m) {
    if (!m.found())
        return {};
    // No "-0.0": a value that rounds to nothing has no side.
    return "Bahtinov " +
           (std::abs(m.errorPx) < InFocusPx ? std::string("0.0") : format("%+.1f", m.errorPx));
}

std::string bahtinovSide(const BahtinovMeasure& m) {
    if (!m.found())
        return {};
    if (std::abs(m.errorPx) < InFocusPx)
        return "in focus";
    return m.errorPx > 0.0 ? "outside" : "inside";
}

std::string bahtinovDetail(const BahtinovMeasure& m) {
    switch (m.status) {
    case BahtinovStatus::NoStar:
        return "no star";
    case BahtinovStatus::NoPattern:
        return "no Bahtinov pattern";
    case BahtinovStatus::Found:
        break;
    }
    // The trailing space plus each angle's own leading space leave two spaces before the first
    // angle, as in "inside  75.0°".
    std::string text = bahtinovSide(m) + " ";
    for (double angle : m.anglesDeg)
        text += format(" %.1f\u00B0", angle);
    text += format("  \u00B1%.2f px", m.uncertaintyPx);
    // "%%" prints a literal percent sign, so a confidence of 0.92 shows as "92 %".
    text += format("  %.0f %%", 100.0 * m.confidence);
    return text;
}

} // namespace nuvarel
