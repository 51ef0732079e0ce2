#include "analysis/star/FocusReading.h"

#include "analysis/star/ProfileFwhm.h"

#include <cstdio>

namespace nuvarel {

FocusReading FocusReader::read(const IntensityRows& picture, int scanX, int scanY) {
    FocusReading out;
    out.star = meter_.measure(picture, scanX, scanY);
    if (!out.star.found)
        return out;
    // The drawn row, with the hot pixels that the measurement took out of the star.
    RowProfile row = drawnRow(picture, scanX, scanY);
    CleanView& cleaned = meter_.cleaned();
    for (int i = row.firstInside; i <= row.lastInside; ++i) {
        const int x = scanX - ProfileHalfWidth + i;
        if (cleaned.contains(x, scanY))
            row.values[std::size_t(i)] = std::uint8_t(cleaned.value(x, scanY));
    }
    out.fwhm = profileFwhm(row, out.star.background, out.star.x - scanX + ProfileHalfWidth,
                           out.star.aperture);
    return out;
}

FocusReading readFocus(const IntensityRows& picture, int scanX, int scanY) {
    FocusReader reader;
    return reader.read(picture, scanX, scanY);
}

namespace {
std::string oneDecimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}
} // namespace

ReadoutText readoutText(const FocusReading& reading, bool pastBest) {
    if (!reading.star.found)
        return {"HFD --", "no star"};
    ReadoutText text;
    text.hfd = "HFD " + oneDecimal(reading.star.hfd);
    text.details = "FWHM " + (reading.fwhm ? oneDecimal(*reading.fwhm) : std::string("--")) +
                   "  Peak " + std::to_string(reading.star.peak);
    if (reading.star.saturated > 0)
        text.details += "  saturated";
    if (pastBest)
        text.details += "  past best";
    return text;
}

} // namespace nuvarel
