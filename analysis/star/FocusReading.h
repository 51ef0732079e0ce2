#pragma once

#include "analysis/IntensityRows.h"
#include "analysis/star/StarMeasure.h"

#include <optional>
#include <string>

namespace nuvarel {

// What the focus read-out shows for one profile: the star at the scan point.
struct FocusReading {
    StarMeasurement star;
};

class FocusReader {
  public:
    FocusReading read(const IntensityRows& picture, int scanX, int scanY);

  private:
    StarMeter meter_;
};

// One reading with a reader of its own.
FocusReading readFocus(const IntensityRows& picture, int scanX, int scanY);

// The read-out's two lines: "HFD 4.7" and "FWHM 4.5  Peak 212", the second followed by
// "  saturated" when any pixel of the star sits at 255 (its true peak is then unknown) and
// by "  past best" when the trend says so. Without a measurable star, "HFD --" and why:
// "no star", "hot pixel", "blended" (two stars too close to tell apart) or "edge" (the
// star is cut by the picture's edge).
struct ReadoutText {
    std::string hfd;
    std::string details;
};

ReadoutText readoutText(const FocusReading& reading, bool pastBest);

} // namespace nuvarel
