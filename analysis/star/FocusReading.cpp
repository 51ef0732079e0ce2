/*
 * Measures the star at a scan point through a StarMeter and formats a reading into the read-out's
 * two lines of text.
 */
#include "analysis/star/FocusReading.h"

#include <cstdio>

namespace nuvarel {

FocusReading FocusReader::read(const IntensityRows& picture, int scanX, int scanY) {
    // Every call goes through this reader's one meter_.
    return {meter_.measure(picture, scanX, scanY)};
}

FocusReading readFocus(const IntensityRows& picture, int scanX, int scanY) {
    // A reader made and dropped within the call.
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
    using Status = StarMeasurement::Status;
    // Only Found falls through to the numbers; each other status returns its reason.
    switch (reading.star.status) {
    case Status::Found:
        break;
    case Status::NoStar:
        return {"HFD --", "no star"};
    case Status::HotPixel:
        return {"HFD --", "hot pixel"};
    case Status::Blended:
        return {"HFD --", "blended"};
    case Status::Edge:
        return {"HFD --", "edge"};
    }
    ReadoutText text;
    text.hfd = "HFD " + oneDecimal(reading.star.hfd);
    text.details = "FWHM " +
                   (reading.star.fwhm ? oneDecimal(*reading.star.fwhm) : std::string("--")) +
                   "  Peak " + std::to_string(reading.star.peak);
    // saturated comes before past best when both apply.
    if (reading.star.saturated > 0)
        text.details += "  saturated";
    if (pastBest)
        text.details += "  past best";
    return text;
}

} // namespace nuvarel
